#!/usr/bin/env bash
# Installs, idempotently, every Debian package and npm dependency that building, running and
# testing Fennex need. Only Debian's archive and the npm registry are used.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format-14
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libssl-dev libboost-dev
  nlohmann-json3-dev libsecret-1-dev libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev tcl
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth openbox webkit2gtk-driver chromium xdotool x11-utils xclip
  gnome-keyring dbus dbus-x11 libsecret-tools
  nodejs npm curl nginx-light imagemagick librsvg2-bin ffmpeg webp-pixbuf-loader
  desktop-file-utils binutils-mingw-w64-x86-64 libxml2-utils
  clang-16 libclang-rt-16-dev llvm
  g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev nsis zip unzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
# The machine may carry its own node; only install Debian's when there is none.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm modules, reinstalled only when the lock file changed since the last install.
stamp=$here/frontend/node_modules/.fennex-installed-lock
if ! cmp -s "$here/frontend/package-lock.json" "$stamp" 2>/dev/null; then
  echo "setup: installing npm packages" >&2
  (cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/frontend/package-lock.json" "$stamp"
fi
