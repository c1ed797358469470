#!/bin/sh
# Runs a command against a fresh, unlocked gnome-keyring on the current session bus, with a
# throw-away HOME so that no real keyring is touched. Use inside a private bus:
#   dbus-run-session -- sh tests/support/keyring_session.sh COMMAND [ARGS...]
set -eu
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "keyring_session.sh: no session bus; run it under dbus-run-session" >&2
  exit 2
fi
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/.local/share/keyrings"
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
export FENNEX_TEST_SECRET_SERVICE=1
"$@"
