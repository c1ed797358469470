#!/usr/bin/env bash
# Measures the record's look-up of a parsed list of 500 rows (half of them saved before) among
# 100,000 saved files of 10,000 works, against a plain scan of the same rows over the same entries
# held in memory, in one run, and prints both medians, their ratio and PASS or FAIL for the
# target: the record answers in under 50 ms.
#
#   bench/saved_files/run.sh            FENNEX_BENCH_ROUNDS (rounds, default 9)
#
# The record is a real library.db in a scratch folder that is removed at the end. Built in
# build-bench as a release build without sanitizers (FENNEX_BENCH_BUILD changes it).
# Exit status: 0 the target met, 1 missed, 2 the run itself failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FENNEX_BENCH_BUILD:-$root/build-bench}
rounds=${FENNEX_BENCH_ROUNDS:-9}

echo "building in $build" >&2
# -Wno-error=restrict: at -O3 GCC 12 reports a false overlap inside std::string's
# operator+(const char*, std::string&&), a known false positive of that compiler.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=OFF \
  -DFENNEX_SANITIZE=OFF -DFENNEX_TSAN=OFF -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
if ! ninja -C "$build" -j2 fennex_saved_files_bench >"$build/saved-files-bench-build.log" 2>&1; then
  cat "$build/saved-files-bench-build.log" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fennex-saved-files-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
"$build/bench/saved_files/fennex_saved_files_bench" "$work" "$rounds" || status=$?
exit "$status"
