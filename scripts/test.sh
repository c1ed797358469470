#!/usr/bin/env bash
# Builds Fennex with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: the
# back-end suites, the page's unit and browser tests, and the real program under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

build=${FENNEX_TEST_BUILD:-$root/build-test}
output=${FENNEX_TEST_OUTPUT:-$root/test-output}
mkdir -p "$output"
export FENNEX_TEST_OUTPUT=$output

started=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DFENNEX_SANITIZE=ON -DFENNEX_TESTS=ON >/dev/null
ninja -C "$build" -j"$(nproc)"
echo "build: $(( $(date +%s) - started )) s" >&2

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp

# stage name command...: runs one stage, keeps its output in $output/logs/<name>.log as well, and
# notes the stage when it fails, so the end of a long run still says what failed.
failed=()
logs=$output/logs
mkdir -p "$logs"
stage() {
  local name=$1
  shift
  "$@" 2>&1 | tee "$logs/$name.log" || failed+=("$name")
}

stage ctest ctest --test-dir "$build" --output-on-failure -j2 --timeout 600

# The tests that exercise threads, again under ThreadSanitizer (the GTK shell stays out: its
# system libraries are not instrumented).
tsan=${FENNEX_TSAN_BUILD:-$root/build-tsan}
cmake -S "$root" -B "$tsan" -G Ninja -DFENNEX_TSAN=ON -DFENNEX_TESTS=ON >/dev/null
ninja -C "$tsan" -j"$(nproc)" fennex_net_tests fennex_app_tests fennex_shell_tests
concurrent='*Concurren*:*Thread*:*Overlapping*:*ManyConnections*:*Shutdown*:*Batch*'
for suite in fennex_net_tests fennex_app_tests fennex_shell_tests; do
  stage "tsan-$suite" env FENNEX_KEY_STORE=file TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp \
    "$tsan/tests/$suite" --gtest_filter="$concurrent" --gtest_brief=1
done

stage vitest bash -c 'cd frontend && npm test --silent'
stage playwright bash -c 'cd frontend && npm run --silent test:browser'

# The page-side bridge script against a fake web view of each kind.
stage bridge-script node --test tests/shell/

stage e2e env FENNEX_BRIDGE_HOST="$build/tests/fennex_bridge_host" FENNEX_BINARY="$build/fennex" \
  node --test --test-concurrency=1 tests/e2e/

# The parsers and the loopback server under libFuzzer, briefly (scripts/fuzz.sh runs longer).
stage fuzz bash "$root/scripts/fuzz.sh" 15

# The Windows back-end, cross-built with MinGW-w64, its suites under Wine.
stage windows bash "$root/scripts/test-windows.sh"

# What failed, with its telling lines, last: a long run's log is often read from its end.
for name in "${failed[@]}"; do
  echo "FAILED stage $name (whole output: $logs/$name.log):" >&2
  grep -E -i 'not ok|fail|error|assert|expected|finding|ThreadSanitizer|timeout|summary' \
    "$logs/$name.log" | grep -v -i -E '^# fail 0|tests failed out of|passed' | head -25 |
    cut -c1-300 >&2 || true
done
echo "all tests: $(( $(date +%s) - started )) s" >&2
((${#failed[@]} == 0))
