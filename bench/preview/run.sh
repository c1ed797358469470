#!/usr/bin/env bash
# Measures what a preview costs against a media host one round trip (50 ms) away over TLS 1.3,
# through Fennex's loopback proxy and through nginx, all in one run, and prints a table of figures
# with PASS or FAIL per target (see preview_bench.cpp for the sequence and the targets).
#
#   bench/preview/run.sh
#
# Environment: FENNEX_BENCH_BUILD (build folder, default build-bench), FENNEX_BENCH_ROUNDS
# (rounds, default 5).
#
# Everything runs on 127.0.0.1 in a scratch folder that is removed at the end:
#   origin       nginx over TLS 1.3 only, HTTP/2 and HTTP/1.1 offered, with a certificate for
#                127.0.0.1 and localhost from an authority made here; it serves two MP4 videos
#                made here with ffmpeg (index at the start, index at the end) and a picture, and
#                logs per request the connection, whether its TLS session was resumed, the
#                protocol and the sequence's tag;
#   delay        the delay line (delay_relay.cpp): 25 ms each way in front of the origin;
#   fennex       the application's back-end (App::startup, as the program starts it) in a driver
#                process without a window, trusting the authority through FENNEX_CA_FILE;
#   nginx        a plain reverse proxy: proxy_pass https:// to the delay line, nginx's defaults;
#   nginx-tuned  the same with upstream keep-alive, HTTP/1.1 upstream and TLS session reuse.
# Built in build-bench as a release build without sanitizers.
# Exit status: 0 every target met, 1 a target missed, 2 the run itself failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FENNEX_BENCH_BUILD:-$root/build-bench}
rounds=${FENNEX_BENCH_ROUNDS:-5}
one_way_ms=25

echo "building in $build" >&2
# -Wno-error=restrict: at -O3 GCC 12 reports a false overlap inside std::string's
# operator+(const char*, std::string&&), a known false positive of that compiler.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=OFF \
  -DFENNEX_SANITIZE=OFF -DFENNEX_TSAN=OFF -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
if ! ninja -C "$build" -j2 fennex_preview_bench fennex_preview_delay_relay fennex_preview_driver \
  >"$build/preview-bench-build.log" 2>&1; then
  cat "$build/preview-bench-build.log" >&2
  exit 2
fi
bench=$build/bench/preview/fennex_preview_bench
delay=$build/bench/preview/fennex_preview_delay_relay
driver=$build/bench/preview/fennex_preview_driver

# Loopback only, whatever proxies the environment names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

work=$(mktemp -d "${TMPDIR:-/tmp}/fennex-preview-bench.XXXXXX")
started=()

# What this script started is stopped on the way out, gently first, each bounded in time; then
# the scratch folder is removed.
source "$root/bench/lib/stop_process.sh"
# Entries are "pid signal": QUIT for nginx, TERM for the rest (a background job of a script
# ignores QUIT).
cleanup() {
  for entry in "${started[@]}"; do stop_process $entry; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until an address answers, at most 10 s.
wait_for() {
  for _ in $(seq 100); do
    curl -s -o /dev/null -f --noproxy '*' --max-time 2 --cacert "$work/tls/ca.pem" "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

echo "making the certificate authority and the origin's certificate" >&2
mkdir -p "$work/tls"
(
  cd "$work/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Fennex preview bench authority" -keyout ca.key -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout server.key -out server.csr
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
) >"$work/tls.log" 2>&1 || { cat "$work/tls.log" >&2; exit 2; }

echo "making the media files" >&2
mkdir -p "$work/media"
video() {
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=44100 -t 12 -c:v libx264 -preset ultrafast \
    -b:v 2M -maxrate 2M -bufsize 4M -pix_fmt yuv420p -c:a aac -b:a 96k "$@"
}
video "$work/media/index-at-end.mp4"
video -movflags +faststart "$work/media/index-at-start.mp4"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=960x540 -frames:v 1 -q:v 4 \
  "$work/media/picture.jpg"

read -r origin_port delay_port control_port plain_port tuned_port < <("$bench" --free-ports 5)

# nginx runs as the current user; a root master would hand its workers to "nobody" otherwise.
user_line=""
if [ "$(id -u)" = 0 ]; then user_line="user $(id -un) $(id -gn);"; fi

# write_nginx NAME HTTP-BLOCK-BODY: an nginx instance of its own under $work/NAME.
write_nginx() {
  local prefix=$work/$1
  mkdir -p "$prefix/temp"
  cat >"$prefix/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  types { video/mp4 mp4; image/jpeg jpg; }
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
$2
}
EOF
}

write_nginx origin "
  log_format preview '\$connection \$ssl_session_reused \$server_protocol \$status \$arg_r';
  server {
    listen 127.0.0.1:$origin_port ssl http2;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    ssl_protocols TLSv1.3;
    ssl_session_cache shared:preview:1m;
    access_log $work/origin/access.log preview;
    root $work/media;
  }"

# Both relays check the origin's certificate, as Fennex's client does, and may speak TLS 1.3 to it
# (nginx 1.22 offers only up to 1.2 upstream unless told).
verify="proxy_ssl_protocols TLSv1.2 TLSv1.3;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $work/tls/ca.pem;
      proxy_ssl_name localhost;"
write_nginx nginx-plain "
  server {
    listen 127.0.0.1:$plain_port;
    location / {
      proxy_pass https://127.0.0.1:$delay_port;
      $verify
    }
  }"
write_nginx nginx-tuned "
  upstream delayed {
    server 127.0.0.1:$delay_port;
    keepalive 16;
  }
  server {
    listen 127.0.0.1:$tuned_port;
    location / {
      proxy_pass https://delayed;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_ssl_session_reuse on;
      $verify
    }
  }"

for name in origin nginx-plain nginx-tuned; do
  nginx -p "$work/$name/" -c "$work/$name/nginx.conf" -e "$work/$name/error.log" &
  started+=("$! QUIT")
done
"$delay" "$delay_port" "$origin_port" "$control_port" "$one_way_ms" >"$work/delay.out" \
  2>"$work/delay.err" &
started+=("$! TERM")
wait_for "https://127.0.0.1:$origin_port/picture.jpg" || exit 2
wait_for "https://127.0.0.1:$delay_port/picture.jpg" || { cat "$work/delay.err" >&2; exit 2; }
for port in "$plain_port" "$tuned_port"; do
  wait_for "http://127.0.0.1:$port/picture.jpg" || { cat "$work"/nginx-*/error.log >&2; exit 2; }
done
origin_h2=$(curl -s -o /dev/null --http2 --cacert "$work/tls/ca.pem" -w '%{http_version}' \
  "https://127.0.0.1:$origin_port/picture.jpg")

# The back-end in its driver, answering the benchmark's calls through two named pipes.
mkfifo "$work/driver.commands" "$work/driver.answers"
mkdir -p "$work/appdata"
FENNEX_PROXY_TOKEN=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export FENNEX_PROXY_TOKEN
APPDATA=$work/appdata FENNEX_KEY_STORE=file FENNEX_CA_FILE=$work/tls/ca.pem \
  "$driver" <"$work/driver.commands" >"$work/driver.answers" 2>"$work/driver.err" &
driver_pid=$!
started+=("$driver_pid TERM")

echo "$(nginx -v 2>&1); $(curl --version | head -1 | cut -d' ' -f1-2); $(nproc) cores; $(uname -r)"
echo "origin :$origin_port (HTTP/$origin_h2 offered to curl), delay line :$delay_port" \
  "($one_way_ms ms each way), nginx :$plain_port, nginx-tuned :$tuned_port"
echo "videos $(stat -c '%n %s' "$work/media"/*.mp4 | sed "s|$work/media/||" | paste -sd' ')" \
  "bytes; picture $(stat -c %s "$work/media/picture.jpg") bytes"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
timeout 900 "$bench" --delay-port "$delay_port" --delay-control-port "$control_port" \
  --nginx-plain-port "$plain_port" --nginx-tuned-port "$tuned_port" \
  --driver-commands "$work/driver.commands" --driver-answers "$work/driver.answers" \
  --media "$work/media" --origin-log "$work/origin/access.log" --rounds "$rounds" \
  --round-trip-ms "$((2 * one_way_ms))" || status=$?
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The driver runs the shut-down hook once its input ends with the benchmark.
for _ in $(seq 100); do kill -0 "$driver_pid" 2>/dev/null || break; sleep 0.1; done
stop_process "$driver_pid" TERM
if grep -q . "$work/driver.err"; then sed 's/^/driver: /' "$work/driver.err" >&2; fi
if grep -q . "$work/delay.err"; then sed 's/^/delay line: /' "$work/delay.err" >&2; fi
for name in origin nginx-plain nginx-tuned; do
  if grep -q . "$work/$name/error.log"; then sed "s/^/$name: /" "$work/$name/error.log" >&2; fi
done
[ "$status" -le 2 ] || status=2
exit "$status"
