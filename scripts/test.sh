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

status=0
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 || status=1

# The tests that exercise threads, again under ThreadSanitizer (the GTK shell stays out: its
# system libraries are not instrumented).
tsan=${FENNEX_TSAN_BUILD:-$root/build-tsan}
cmake -S "$root" -B "$tsan" -G Ninja -DFENNEX_TSAN=ON -DFENNEX_TESTS=ON >/dev/null
ninja -C "$tsan" -j"$(nproc)" fennex_net_tests fennex_app_tests fennex_shell_tests
concurrent='*Concurren*:*Thread*:*Overlapping*:*ManyConnections*:*Shutdown*:*Batch*'
for suite in fennex_net_tests fennex_app_tests fennex_shell_tests; do
  FENNEX_KEY_STORE=file TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$tsan/tests/$suite" --gtest_filter="$concurrent" --gtest_brief=1 || status=1
done

(cd frontend && npm test --silent) || status=1
(cd frontend && npm run --silent test:browser) || status=1

# The page-side bridge script against a fake web view of each kind.
node --test tests/shell/ || status=1

FENNEX_BRIDGE_HOST=$build/tests/fennex_bridge_host FENNEX_BINARY=$build/fennex \
  node --test --test-concurrency=1 tests/e2e/ || status=1

# The parsers and the loopback server under libFuzzer, briefly (scripts/fuzz.sh runs longer).
bash "$root/scripts/fuzz.sh" 15 || status=1

# The Windows back-end, cross-built with MinGW-w64, its suites under Wine.
bash "$root/scripts/test-windows.sh" || status=1

echo "all tests: $(( $(date +%s) - started )) s" >&2
exit $status
