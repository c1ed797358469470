#!/usr/bin/env bash
# Builds the Windows back-end (scripts/build-windows.sh) and runs its suites under Wine with ctest,
# on a private Xvfb display, in a private Wine prefix under the build folder, with one wineserver
# kept running for the whole run. Arguments go to ctest (for example -R Downloads).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export FENNEX_WINDOWS_BUILD=${FENNEX_WINDOWS_BUILD:-$root/build-windows}
build=$FENNEX_WINDOWS_BUILD
started=$(date +%s)
"$root/scripts/build-windows.sh"
echo "windows build: $(( $(date +%s) - started )) s" >&2

wine_bin=/usr/lib/wine
export WINEPREFIX=$build/wine-prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and installing them would ask to download. No menu
# entries in the user's desktop for what the tests install.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

scratch=$(mktemp -d)
cleanup() {
  "$wine_bin/wineserver" -k 2>/dev/null || true
  [[ -z ${xvfb:-} ]] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A display first: a wineserver started without one cannot create windows later.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $scratch/display ]] && break; sleep 0.1; done
number=$(cat "$scratch/display")
[[ -n $number ]] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test-windows: creating the Wine prefix" >&2
  "$wine_bin/wine64" wineboot --init >/dev/null 2>&1
  "$wine_bin/wineserver" -w
fi
# One wineserver for every test process of the run.
"$wine_bin/wineserver" -p
"$wine_bin/wine64" cmd /c exit >/dev/null 2>&1 || true
# No window manager runs on this display, so none will ever confirm that a window it manages was
# withdrawn: Wine would wait two seconds for that at every window's end. Unmanaged windows end at
# once.
"$wine_bin/wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The first process that needs a window starts Wine's desktop process (explorer.exe /desktop),
# which inherits that process's output and lives while any Wine process runs, and a second longer:
# ctest, waiting for the output to close, billed that test for the rest of the run. Start the
# desktop here with no output to inherit, from an idle process (reading a pipe nobody writes to)
# that keeps it open for the whole run and says when it is up.
mkfifo "$scratch/idle"
exec {idle}<>"$scratch/idle"
"$wine_bin/wine64" cmd /q /k "start /wait rundll32 & echo up>Z:${scratch//\//\\}\\desktop-up" \
  <"$scratch/idle" >/dev/null 2>&1 &
for _ in $(seq 300); do [[ -e $scratch/desktop-up ]] && break; sleep 0.1; done
[[ -e $scratch/desktop-up ]] || echo "test-windows: Wine's desktop did not start; window tests may run long" >&2

ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 "$@"
echo "windows tests: $(( $(date +%s) - started )) s" >&2
