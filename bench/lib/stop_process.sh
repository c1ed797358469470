# Sourced by the benches' run scripts.
# stop_process PID SIGNAL: sends SIGNAL, waits up to 5 s for the process to end, then kills it.
# nginx's master ends its workers itself on QUIT; a script's background job ignores QUIT, so it
# is sent TERM.
stop_process() {
  local pid=$1 signal=$2
  kill -"$signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
