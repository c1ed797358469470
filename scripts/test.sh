#!/usr/bin/env bash
# Runs every test, or only the stages named: scripts/test.sh [stage...]
#
#   format         clang-format 14 over the project's C++ (changes nothing)
#   lint           ESLint with the Vue plugin over the page
#   build          the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
#   ctest          the back-end suites, the package, the include check
#   tsan           the threaded suites, whole, under ThreadSanitizer (a build of its own)
#   vitest         the page's unit tests
#   playwright     the page in Debian's Chromium
#   bridge-script  the page-side bridge script against fake web views
#   e2e            the real program under Xvfb, driven as a user drives it
#   fuzz           the parsers and the loopback server under libFuzzer, briefly
#   windows        the Windows program cross-built with MinGW-w64, its suites under Wine
#
# Stages that need the sanitizer build (ctest, e2e) build it first. Each stage's output is kept in
# test-output/logs/<stage>.log, and the run ends by naming the stages that failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_stages=(format lint build ctest tsan vitest playwright bridge-script e2e fuzz windows)
stages=("$@")
((${#stages[@]})) || stages=("${all_stages[@]}")
for name in "${stages[@]}"; do
  if [[ " ${all_stages[*]} " != *" $name "* ]]; then
    echo "usage: $0 [stage...]; stages: ${all_stages[*]}" >&2
    exit 2
  fi
done

"$root/scripts/setup.sh"

build=${FENNEX_TEST_BUILD:-$root/build-test}
tsan=${FENNEX_TSAN_BUILD:-$root/build-tsan}
output=${FENNEX_TEST_OUTPUT:-$root/test-output}
logs=$output/logs
mkdir -p "$logs"
rm -f "$output"/.stage-* "$output"/.times-*
export FENNEX_TEST_OUTPUT=$output

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp

cpp_sources() { git -C "$root" ls-files -- '*.cpp' '*.hpp' '*.h'; }

stage_format() {
  cpp_sources | xargs clang-format-14 --dry-run --Werror
}

stage_lint() {
  (cd frontend && npx eslint --max-warnings 0 .)
}

stage_build() {
  cmake -S "$root" -B "$build" -G Ninja -DFENNEX_SANITIZE=ON -DFENNEX_TESTS=ON >/dev/null
  ninja -C "$build"
}

# Many tests mostly wait (on sockets, timers, the X server, the package's build), so the suites run
# one test more than there are processors, which keeps them all busy.
test_jobs=$(($(nproc) + 1))

stage_ctest() {
  ctest --test-dir "$build" --output-on-failure -j"$test_jobs" --timeout 600
}

# The suites whose code runs threads (net, app, shell, platform: ctest's label "threads"), whole,
# each test in a process of its own as under the sanitizer build. The GTK window stays out: its
# system libraries are not instrumented. GLib's slice allocator recycles memory between threads
# under locks ThreadSanitizer cannot see; plain malloc it can.
stage_tsan() {
  cmake -S "$root" -B "$tsan" -G Ninja -DFENNEX_TSAN=ON -DFENNEX_TESTS=ON >/dev/null
  ninja -C "$tsan" fennex_net_tests fennex_app_tests fennex_shell_tests fennex_platform_tests
  G_SLICE=always-malloc \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp \
    ctest --test-dir "$tsan" -L threads --output-on-failure -j"$test_jobs" --timeout 600
}

stage_vitest() {
  (cd frontend && npm test --silent)
}

stage_playwright() {
  (cd frontend && npm run --silent test:browser)
}

stage_bridge-script() {
  node --test tests/shell/
}

stage_e2e() {
  FENNEX_BRIDGE_HOST="$build/tests/fennex_bridge_host" FENNEX_BINARY="$build/fennex" \
    node --test --test-concurrency=1 tests/e2e/
}

stage_fuzz() {
  bash "$root/scripts/fuzz.sh" 15
}

# In a whole run the suites ran in the background (below): the stage reports how they ended.
stage_windows() {
  if [[ -n $windows_job ]]; then
    cat "$logs/windows-background.log"
    return "$(cat "$output/windows-background.status" 2>/dev/null || echo 1)"
  fi
  bash "$root/scripts/test-windows.sh"
}

# Stages that run what the sanitizer build made, and build it first when it is not a stage of
# this run.
needs_build() { [[ $1 == ctest || $1 == e2e ]]; }

failed=()
times=()
# read_cpu: sets cpu to the processor seconds (user and system) of every process this run has
# waited for, which shows how far a stage's time is work rather than waiting. `times` runs in this
# shell: in a subshell it would count the subshell's children only.
cpu=0
read_cpu() {
  local file=$output/.times-$BASHPID
  times >"$file"
  cpu=$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
    printf "%d\n", total
  }' "$file")
}
# run_stage NAME: runs one stage with its output also in $logs/NAME.log, and writes
# "status wall-seconds processor-seconds" to $output/.stage-NAME.
run_stage() {
  local name=$1 began=$SECONDS cpu_began
  read_cpu
  cpu_began=$cpu
  echo "=== stage $name" >&2
  # Not under `if`, where bash would ignore -e inside the stage too.
  set +e
  (
    set -eo pipefail
    "stage_$name"
  ) 2>&1 | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  set -e
  read_cpu
  echo "$status $((SECONDS - began)) $((cpu - cpu_began))" >"$output/.stage-$name"
}
# record NAME: notes the stage's time, and the stage when it failed, so the end of a long run still
# says what failed.
record() {
  local status wall stage_cpu
  read -r status wall stage_cpu <"$output/.stage-$1" || status=1
  ((status == 0)) || failed+=("$1")
  times+=("$1 ${wall:-?} s (cpu ${stage_cpu:-?} s)")
}
stage() {
  run_stage "$1"
  record "$1"
}

started=$SECONDS
# The Windows side (MinGW, libcurl once per cache, the suites under Wine) needs nothing of the
# others: with other stages to run it starts at once in the background. Its build runs at the
# lowest priority, so that it takes the processors only when the stages in front leave them idle
# (the browser and window tests mostly wait); its suites then run at normal priority beside the
# stages still running. The windows stage waits for them and reports how they ended.
windows_job=
if ((${#stages[@]} > 1)) && [[ " ${stages[*]} " == *" windows "* ]]; then
  rm -f "$output/windows-background.status"
  (
    set +e
    nice -n 19 bash "$root/scripts/build-windows.sh" >"$logs/windows-build.log" 2>&1
    # A failed build is run again by test-windows.sh, which then shows its errors.
    bash "$root/scripts/test-windows.sh" >"$logs/windows-background.log" 2>&1
    echo $? >"$output/windows-background.status"
  ) &
  windows_job=$!
fi
# The page's own stages (Vitest, Playwright, the bridge script) mostly wait on Node and the browser:
# in a whole run they run one after another beside the ThreadSanitizer suites, their output kept
# in their logs and shown when the run reaches them.
beside_tsan=()
page_job=
start_page_stages() {
  local name after=0
  for name in "${stages[@]}"; do
    [[ $after == 1 && $name =~ ^(vitest|playwright|bridge-script)$ ]] && beside_tsan+=("$name")
    [[ $name == tsan ]] && after=1
  done
  ((${#beside_tsan[@]})) || return 0
  (
    for name in "${beside_tsan[@]}"; do
      run_stage "$name" >/dev/null 2>&1
    done
  ) &
  page_job=$!
}
built=0
for name in "${stages[@]}"; do
  if needs_build "$name" && [[ " ${stages[*]} " != *" build "* ]] && ((!built)); then
    stage build
  fi
  [[ $name == build ]] && built=1
  if needs_build "$name" && [[ " ${failed[*]} " == *" build "* ]]; then
    echo "stage $name: not run, the build failed" | tee "$logs/$name.log" >&2
    failed+=("$name")
    continue
  fi
  if [[ $name == windows && -n $windows_job ]]; then
    # The wait for the background job is the Windows side's share of the run's wall time.
    waited=$SECONDS
    wait "$windows_job" || true
    times+=("waiting for the Windows side $((SECONDS - waited)) s")
  fi
  if [[ " ${beside_tsan[*]} " == *" $name "* ]]; then
    # Ran beside the ThreadSanitizer suites: shown now, in the run's order.
    [[ -n $page_job ]] && { wait "$page_job" || true; }
    page_job=
    echo "=== stage $name (ran beside tsan)" >&2
    cat "$logs/$name.log"
    record "$name"
    continue
  fi
  if [[ $name == tsan ]] && ((${#stages[@]} > 1)); then
    start_page_stages
  fi
  stage "$name"
  [[ $name == build ]] && built=1
done

summary=$(printf '%s, ' "${times[@]}")
echo "stage times: ${summary%, }" >&2
read_cpu
echo "processor time: $cpu s in all, on $(nproc) processors" >&2
# What failed, with its telling lines, last: a long run's log is often read from its end.
for name in "${failed[@]+"${failed[@]}"}"; do
  echo "FAILED stage $name (whole output: $logs/$name.log):" >&2
  grep -E -i 'not ok|fail|error|assert|expected|finding|ThreadSanitizer|timeout|summary|not run' \
    "$logs/$name.log" | grep -v -i -E '^# fail 0|tests failed out of|passed' | head -25 |
    cut -c1-300 >&2 || true
done
echo "all tests: $((SECONDS - started)) s" >&2
((${#failed[@]} == 0))
