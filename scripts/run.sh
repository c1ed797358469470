#!/usr/bin/env bash
# Builds Fennex and runs it against the local stand-in parsing service. On a machine without a
# display it runs under Xvfb, saves a screenshot of the loaded window and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

build=$root/build
cmake -S "$root" -B "$build" -G Ninja -DFENNEX_TESTS=OFF >/dev/null
ninja -C "$build" -j"$(nproc)" fennex fennex-standin

port=18321
pids=()
scratch=$(mktemp -d)
# Everything started here ends with the script, on every way out, the display server included.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$build/tools/standin/fennex-standin" --port "$port" &
pids+=($!)
export FENNEX_SERVICE_URL=http://127.0.0.1:$port
echo "stand-in parsing service: $FENNEX_SERVICE_URL (sample links in README.md)"

if [[ -n ${DISPLAY:-} ]]; then
  "$build/fennex"
  exit 0
fi

echo "no display: running Fennex under Xvfb"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do
  [[ -s $scratch/display ]] && break
  sleep 0.1
done
number=$(head -n1 "$scratch/display")
[[ -n $number ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
"$build/fennex" &
app=$!
pids+=($app)
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Fennex$' >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 4  # the splash shows for two seconds
mkdir -p "$root/test-output"
shot=$root/test-output/fennex-window.png
import -window "$(xdotool search --onlyvisible --name '^Fennex$' | head -n1)" "$shot"
echo "screenshot of the running window: $shot"
kill "$app"
