#!/usr/bin/env bash
# Measures Fennex's downloads against curl fetching the same files from the same local server, in
# one run, and prints the figures with their ratios and PASS or FAIL per target:
#   - a batch of 100 files of 1 MiB: BatchDownloadFiles within 1.1 times
#     `curl --parallel --parallel-max 5` of the same addresses;
#   - one file of 1 GiB: DownloadFile within 1.1 times a plain curl download;
#   - cancel latency: a batch of five copies of the large file, cancelled once each has written
#     bytes: CancelBatchDownload returns within 1000 ms (median and worst of the rounds).
#
#   bench/downloads/run.sh
#
# Environment: FENNEX_BENCH_BUILD (build folder, default build-bench), FENNEX_BENCH_ROUNDS (rounds
# per measure, default 5), FENNEX_BENCH_LARGE_MIB (size of the large file, default 1024).
#
# nginx serves the files on 127.0.0.1 from a scratch folder that is removed at the end. Each side
# is timed from the start of its process to its end (Fennex's driver pays for starting the
# back-end too), the sides alternate which goes first in each round, the written files are checked,
# and each figure is the median of its rounds. Everything written is flushed to disk before each
# timed run, so that one run's write-back does not fall on the next.
# Built as a release build without sanitizers.
# Exit status: 0 every target met, 1 a target missed, 2 the run itself failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FENNEX_BENCH_BUILD:-$root/build-bench}
rounds=${FENNEX_BENCH_ROUNDS:-5}
large_mib=${FENNEX_BENCH_LARGE_MIB:-1024}
batch_files=100
batch_file_kib=1024

echo "building in $build" >&2
# -Wno-error=restrict: at -O3 GCC 12 reports a false overlap inside std::string's
# operator+(const char*, std::string&&), a known false positive of that compiler.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=OFF \
  -DFENNEX_SANITIZE=OFF -DFENNEX_TSAN=OFF -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
if ! ninja -C "$build" -j2 fennex_downloads_bench_driver >"$build/downloads-bench-build.log" 2>&1; then
  cat "$build/downloads-bench-build.log" >&2
  exit 2
fi
driver=$build/bench/downloads/fennex_downloads_bench_driver

# Loopback only, whatever proxies the environment names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

work=$(mktemp -d "${TMPDIR:-/tmp}/fennex-downloads-bench.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "writing the media files to $work/media" >&2
mkdir -p "$work/media" "$work/appdata" "$work/nginx/temp"
for i in $(seq -f "%03g" 1 "$batch_files"); do
  head -c "${batch_file_kib}K" /dev/urandom >"$work/media/file_$i.bin"
done
head -c "${large_mib}M" /dev/urandom >"$work/media/large.bin"

port=$("$driver" free-port)
user_line=""
if [ "$(id -u)" = 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  keepalive_requests 100000;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port;
    root $work/media;
  }
}
EOF
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
origin="http://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 "$origin/file_001.bin" && break
  sleep 0.1
done

batch_urls=()
for i in $(seq -f "%03g" 1 "$batch_files"); do batch_urls+=("$origin/file_$i.bin"); done

# run_timed OUT-FOLDER COMMAND...: runs the command in a fresh, empty output folder and prints
# its wall time in seconds; fails the whole run when the command fails.
run_timed() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local start=$EPOCHREALTIME
  if ! "$@" >"$work/last.out" 2>"$work/last.err"; then
    echo "failed: $*" | cut -c1-200 >&2
    cat "$work/last.err" >&2
    exit 2
  fi
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

# check_files OUT-FOLDER COUNT BYTES-EACH: the run wrote COUNT files of BYTES-EACH bytes.
check_files() {
  local count sizes
  count=$(find "$1" -type f | wc -l)
  sizes=$(find "$1" -type f -printf '%s\n' | sort -u)
  if [ "$count" != "$2" ] || [ "$sizes" != "$3" ]; then
    echo "wrong output in $1: $count files of sizes $sizes, expected $2 of $3" >&2
    exit 2
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fennex() { APPDATA=$work/appdata FENNEX_KEY_STORE=file "$driver" "$@"; }

batch_curl=() batch_fennex=() batch_rss=() large_curl=() large_fennex=() large_rss=() cancel_ms=()
out=$work/out
echo "$rounds rounds; batch of $batch_files x $batch_file_kib KiB, single file of $large_mib MiB" >&2
for round in $(seq "$rounds"); do
  for side in curl fennex; do
    # Odd rounds curl first, even rounds Fennex first.
    if [ $((round % 2)) = 0 ]; then side=$([ "$side" = curl ] && echo fennex || echo curl); fi
    if [ "$side" = curl ]; then
      batch_curl+=("$(run_timed "$out" curl -s -f --parallel --parallel-max 5 --remote-name-all \
        --output-dir "$out" "${batch_urls[@]}")")
    else
      batch_fennex+=("$(run_timed "$out" fennex batch "$out" "${batch_urls[@]}")")
      batch_rss+=("$(sed -n 's/^peak_rss_kib //p' "$work/last.out")")
    fi
    check_files "$out" "$batch_files" "$((batch_file_kib * 1024))"
    if [ "$round" = 1 ]; then cmp -s "$work/media/file_042.bin" "$out/$(ls "$out" | sed -n 42p)" ||
      { echo "$side: file 42 differs from the served one" >&2; exit 2; }; fi
  done
  for side in curl fennex; do
    if [ $((round % 2)) = 0 ]; then side=$([ "$side" = curl ] && echo fennex || echo curl); fi
    if [ "$side" = curl ]; then
      large_curl+=("$(run_timed "$out" curl -s -f -o "$out/large.bin" "$origin/large.bin")")
    else
      large_fennex+=("$(run_timed "$out" fennex single "$out/large.bin" "$origin/large.bin")")
      large_rss+=("$(sed -n 's/^peak_rss_kib //p' "$work/last.out")")
    fi
    check_files "$out" 1 "$((large_mib * 1024 * 1024))"
    if [ "$round" = 1 ]; then cmp -s "$work/media/large.bin" "$out/large.bin" ||
      { echo "$side: the large file differs from the served one" >&2; exit 2; }; fi
  done
  rm -rf "$out"
  mkdir -p "$out"
  if ! fennex cancel "$out" "$origin/large.bin" "$origin/large.bin" "$origin/large.bin" \
    "$origin/large.bin" "$origin/large.bin" >"$work/last.out" 2>"$work/last.err"; then
    echo "failed: the cancelled batch" >&2
    cat "$work/last.err" >&2
    exit 2
  fi
  cancel_ms+=("$(sed -n 's/^cancel_ms //p' "$work/last.out")")
  echo "round $round: batch curl ${batch_curl[-1]} s, fennex ${batch_fennex[-1]} s;" \
    "large curl ${large_curl[-1]} s, fennex ${large_fennex[-1]} s; cancel ${cancel_ms[-1]} ms" >&2
done
# The driver's memory with nothing to download, to read the peaks above against.
idle_rss=$(fennex batch "$work" | sed -n 's/^peak_rss_kib //p')
rm -rf "$out"

status=0
# report NAME CURL-TIMES FENNEX-TIMES PEAK-RSS-KIB
report() {
  local name=$1 curl_median fennex_median ratio verdict
  curl_median=$(tr ' ' '\n' <<<"$2" | median)
  fennex_median=$(tr ' ' '\n' <<<"$3" | median)
  ratio=$(awk -v f="$fennex_median" -v c="$curl_median" 'BEGIN { printf "%.3f", f / c }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1 ? "PASS" : "FAIL") }')
  [ "$verdict" = PASS ] || status=1
  printf "%-34s %10s %10s %7s %7s %6s %14s\n" "$name" "$curl_median" "$fennex_median" "$ratio" \
    "<= 1.10" "$verdict" "$(tr ' ' '\n' <<<"$4" | sort -n | tail -1)"
}
echo "$(nginx -v 2>&1); $(curl --version | head -1 | cut -d' ' -f1-2); $(nproc) cores; $(uname -r)"
echo "median of $rounds rounds, seconds from process start to end"
printf "%-34s %10s %10s %7s %7s %6s %14s\n" measure curl fennex ratio target result "peak RSS KiB"
report "batch $batch_files x $batch_file_kib KiB, 5 at once" "${batch_curl[*]}" "${batch_fennex[*]}" "${batch_rss[*]}"
report "single file of $large_mib MiB" "${large_curl[*]}" "${large_fennex[*]}" "${large_rss[*]}"
cancel_median=$(tr ' ' '\n' <<<"${cancel_ms[*]}" | median)
cancel_worst=$(tr ' ' '\n' <<<"${cancel_ms[*]}" | sort -n | tail -1)
cancel_verdict=$(awk -v w="$cancel_worst" 'BEGIN { print (w <= 1000 ? "PASS" : "FAIL") }')
[ "$cancel_verdict" = PASS ] || status=1
echo "cancel latency, 5 transfers running: median $cancel_median ms, worst $cancel_worst ms" \
  "(target <= 1000 ms) $cancel_verdict"
echo "Fennex's driver with an empty batch: peak RSS $idle_rss KiB"
if grep -q . "$work/nginx/error.log"; then sed 's/^/nginx: /' "$work/nginx/error.log" >&2; fi
exit "$status"
