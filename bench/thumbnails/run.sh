#!/usr/bin/env bash
# Measures the link list with thumbnails against the same list without them, in one run, in the
# real window under Xvfb, and prints the figures with PASS or FAIL per target:
#   - from the last parse answer to the list of 500 rows drawn: at most 1.2 times the time
#     without thumbnails;
#   - the memory of all the program's processes (PSS) after scrolling the whole list: at most 120
#     MiB above the list without thumbnails.
# The list: 50 works of 10 pictures of 1 to 3 MB each, from a local service on 127.0.0.1 (every
# row its own address, so the back-end fetches and decodes each picture it shows).
#
#   bench/thumbnails/run.sh            FENNEX_BENCH_ROUNDS (rounds per side, default 3)
#
# Built in build-bench (FENNEX_BENCH_BUILD changes it) as a release developer build, which lets
# the WebDriver drive the window and the service's address come from the environment.
# Exit status: 0 every target met, 1 a target missed, 2 the run itself failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FENNEX_BENCH_BUILD:-$root/build-bench}
rounds=${FENNEX_BENCH_ROUNDS:-3}
pictures=25

"$root/scripts/setup.sh"
echo "building in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=OFF \
  -DFENNEX_SANITIZE=OFF -DFENNEX_TSAN=OFF -DFENNEX_DEVELOPER_BUILD=ON >/dev/null
if ! ninja -C "$build" -j2 fennex >"$build/thumbnail-bench-build.log" 2>&1; then
  cat "$build/thumbnail-bench-build.log" >&2
  exit 2
fi

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

work=$(mktemp -d "${TMPDIR:-/tmp}/fennex-thumbnail-bench.XXXXXX")
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Photographs are noisy: a plasma with grain, at a high quality, comes to 1 to 3 MB at these sizes.
echo "making $pictures pictures" >&2
mkdir -p "$work/pictures"
seq -w 1 "$pictures" | xargs -P 2 -I{} sh -c '
  n=$((1{} % 100)); w=$((1400 + (n % 5) * 150)); h=$((1050 + (n % 3) * 150))
  /usr/bin/convert -size ${w}x${h} -seed $n plasma:fractal -attenuate 0.6 +noise Gaussian \
    -quality 94 "$0/pictures/picture-{}.jpg"' "$work"
sizes=$(stat -c %s "$work"/pictures/*.jpg | sort -n)
echo "pictures from $(head -n1 <<<"$sizes") to $(tail -n1 <<<"$sizes") bytes" >&2

node "$root/bench/thumbnails/service.mjs" "$work/pictures" >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/service.log" && break
  sleep 0.1
done
service_url=$(sed -n 's/^listening on //p' "$work/service.log")
[[ -n $service_url ]] || { cat "$work/service.log" >&2; exit 2; }

if ! FENNEX_BINARY=$build/fennex WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  node "$root/bench/thumbnails/measure.mjs" "$service_url" "$rounds" | tee "$work/measure.log"; then
  echo "the measurement failed" >&2
  exit 2
fi
summary=$(sed -n 's/^SUMMARY //p' "$work/measure.log")
[[ -n $summary ]] || exit 2

node - "$summary" <<'JS'
const s = JSON.parse(process.argv[2])
const ratio = s.on.drawMs / Math.max(s.off.drawMs, 1)
const above = s.on.pssMiB - s.off.pssMiB
const rows = [
  ['list drawn after the last answer, thumbnails on', `${s.on.drawMs.toFixed(0)} ms`],
  ['list drawn after the last answer, thumbnails off', `${s.off.drawMs.toFixed(0)} ms`],
  ['  ratio (target <= 1.2)', `${ratio.toFixed(2)}x ${ratio <= 1.2 ? 'PASS' : 'FAIL'}`],
  ['PSS after scrolling, thumbnails on', `${s.on.pssMiB.toFixed(1)} MiB`],
  ['PSS after scrolling, thumbnails off', `${s.off.pssMiB.toFixed(1)} MiB`],
  ['  above (target <= 120 MiB)', `${above.toFixed(1)} MiB ${above <= 120 ? 'PASS' : 'FAIL'}`],
  ['thumbnails loaded (on / off)', `${s.on.loadedThumbnails} / ${s.off.loadedThumbnails}`],
  ['longest frame while scrolling (on / off), context', `${s.on.longestFrameMs.toFixed(0)} / ${s.off.longestFrameMs.toFixed(0)} ms`],
]
for (const [what, value] of rows) console.log(`${what.padEnd(52)} ${value}`)
process.exit(ratio <= 1.2 && above <= 120 ? 0 : 1)
JS
