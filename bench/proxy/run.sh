#!/usr/bin/env bash
# Measures Fennex's loopback media proxy against nginx relaying the same local media origin, all in
# one run, and prints a table of figures and ratios with PASS or FAIL per target.
#
#   bench/proxy/run.sh [fennex_proxy_bench options, e.g. --repeats 7 --first-byte-requests 600]
#
# Everything runs on 127.0.0.1 in a scratch folder that is removed at the end:
#   origin  nginx serving a folder with a large file (1 GiB; FENNEX_BENCH_LARGE_MIB changes it)
#           and a small one, byte ranges included;
#   relay   a second nginx with proxy_pass to the origin and proxy_buffering off: the reference;
#   relay-64k  the same with proxy_buffer_size 64k (the proxy's copy buffer), for context: without
#           buffering nginx moves the body through that one buffer, 4 KiB unless set;
#   proxy   the application's back-end (App::startup, as the program starts it) in a driver
#           process without a window, the key store in a file, APPDATA in the scratch folder.
# Built in build-bench as a release build without sanitizers (FENNEX_BENCH_BUILD changes it).
# Exit status: 0 every target met, 1 a target missed, 2 the run itself failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FENNEX_BENCH_BUILD:-$root/build-bench}
large_mib=${FENNEX_BENCH_LARGE_MIB:-1024}
small_kib=1024

echo "building in $build" >&2
# -Wno-error=restrict: at -O3 GCC 12 reports a false overlap inside std::string's
# operator+(const char*, std::string&&), a known false positive of that compiler, which would
# otherwise stop a release build of correct code.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=OFF \
  -DFENNEX_SANITIZE=OFF -DFENNEX_TSAN=OFF -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
if ! ninja -C "$build" -j2 fennex_proxy_bench fennex_proxy_bench_driver >"$build/proxy-bench-build.log" 2>&1; then
  cat "$build/proxy-bench-build.log" >&2
  exit 2
fi
bench=$build/bench/proxy/fennex_proxy_bench
driver=$build/bench/proxy/fennex_proxy_bench_driver

# Loopback only, whatever proxies the environment names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

work=$(mktemp -d "${TMPDIR:-/tmp}/fennex-proxy-bench.XXXXXX")
started_pids=()

# What this script started is stopped on the way out, gently first, each bounded in time; then
# the scratch folder is removed.
source "$root/bench/lib/stop_process.sh"
cleanup() {
  for pid in "${started_pids[@]}"; do stop_process "$pid" QUIT; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until an address answers, at most 10 s.
wait_for() {
  for _ in $(seq 100); do
    curl -s -o /dev/null --noproxy '*' --max-time 1 "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

echo "writing the media files to $work/media" >&2
mkdir -p "$work/media" "$work/appdata"
head -c "${large_mib}M" /dev/urandom >"$work/media/large.bin"
head -c "${small_kib}K" /dev/urandom >"$work/media/small.bin"

read -r origin_port relay_port relay_64k_port < <("$bench" --free-ports 3)

# nginx runs as the current user; a root master would hand its workers to "nobody" otherwise.
user_line=""
if [ "$(id -u)" = 0 ]; then user_line="user $(id -un) $(id -gn);"; fi

# write_nginx NAME HTTP-BLOCK-BODY: an nginx instance of its own under $work/NAME.
write_nginx() {
  local prefix=$work/$1
  mkdir -p "$prefix/temp"
  cat >"$prefix/nginx.conf" <<EOF
$user_line
worker_processes auto;
daemon off;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  keepalive_requests 100000;
$2
}
EOF
}

write_nginx origin "
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$origin_port;
    root $work/media;
  }"

# write_relay NAME PORT EXTRA: the relay a user would pick: keep-alive connections to the origin,
# answers streamed unbuffered.
write_relay() {
  write_nginx "$1" "
  upstream origin {
    server 127.0.0.1:$origin_port;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$2;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_buffering off;
      $3
    }
  }"
}
write_relay relay "$relay_port" ""
# (proxy_buffers only grows with it, as nginx requires; unbuffered relaying does not use them.)
write_relay relay-64k "$relay_64k_port" "proxy_buffer_size 64k; proxy_buffers 4 64k;"

declare -A nginx_pid
for name in origin relay relay-64k; do
  nginx -p "$work/$name/" -c "$work/$name/nginx.conf" -e "$work/$name/error.log" &
  started_pids+=($!)
  nginx_pid[$name]=$!
done
for port in "$origin_port" "$relay_port" "$relay_64k_port"; do
  wait_for "http://127.0.0.1:$port/small.bin" || exit 2
done

# The proxy serves only callers that know the run's secret; driver and benchmark share this one.
FENNEX_PROXY_TOKEN=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export FENNEX_PROXY_TOKEN
APPDATA=$work/appdata FENNEX_KEY_STORE=file "$driver" >"$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
started_pids+=("$driver_pid")
proxy_port=""
for _ in $(seq 100); do
  proxy_port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$work/driver.out")
  [ -n "$proxy_port" ] && break
  sleep 0.1
done
if [ -z "$proxy_port" ] || [ "$proxy_port" = 0 ]; then
  echo "the proxy driver gave no port" >&2
  cat "$work/driver.err" >&2
  exit 2
fi

echo "origin :$origin_port, nginx relays :$relay_port and :$relay_64k_port, proxy :$proxy_port" >&2
echo "$(nginx -v 2>&1); $(curl --version | head -1 | cut -d' ' -f1-2); $(nproc) cores; $(uname -r)"
echo "large body $large_mib MiB, small file $small_kib KiB"

status=0
timeout 1800 "$bench" --origin-port "$origin_port" --relay-port "$relay_port" \
  --relay-pid "${nginx_pid[relay]}" --large-buffer-relay-port "$relay_64k_port" \
  --large-buffer-relay-pid "${nginx_pid[relay-64k]}" \
  --proxy-port "$proxy_port" --driver-pid "$driver_pid" \
  --large-bytes "$((large_mib * 1024 * 1024))" --small-bytes "$((small_kib * 1024))" "$@" ||
  status=$?

# The shut-down hook as the program runs it when the window closes.
stop_process "$driver_pid" TERM
if grep -q . "$work/driver.err"; then sed 's/^/driver: /' "$work/driver.err" >&2; fi
for name in origin relay relay-64k; do
  if grep -q . "$work/$name/error.log"; then sed "s/^/nginx $name: /" "$work/$name/error.log" >&2; fi
done
exit "$status"
