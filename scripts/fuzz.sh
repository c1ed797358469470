#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given seconds (default 60) on its seeds and on
# every input that once failed, as many targets at once as there are cores. Exits non-zero on any
# finding; a finding's input is left in build-fuzz/findings/<target>/ and belongs, once fixed, in
# tests/fuzz/regressions/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi
"$root/scripts/setup.sh"

build=${FENNEX_FUZZ_BUILD:-$root/build-fuzz}
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
if ! ninja -C "$build" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

# Our own settings, not those of a caller that runs other sanitized programs.
# clang 16 ships no symbolizer of its own; Debian's llvm one names the frames of its reports.
symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}
unset LSAN_OPTIONS

# copyNew folder file...: copies the files that the folder does not hold yet.
copyNew() {
  local into=$1 file
  shift
  for file in "$@"; do
    [[ -f $file && ! -e $into/$(basename "$file") ]] && cp "$file" "$into/"
  done
  return 0
}

options=(-timeout=10 -rss_limit_mb=2048 -detect_leaks=1)
# FENNEX_FUZZ_TARGETS="url form" runs only those.
read -r -a targets <<<"${FENNEX_FUZZ_TARGETS:-json_read json_write text form url http_server}"

# fuzzTarget TARGET: runs one target (its old failures, then the fuzzer) and says how it went;
# fails on a finding.
fuzzTarget() {
  local target=$1
  local binary=$build/fuzz_$target
  local seeds=$root/tests/fuzz/corpus/$target
  local regressions=$root/tests/fuzz/regressions/$target
  # The seed folders stay as they are: the fuzzer grows a copy in the build folder.
  local work=$build/corpus/$target
  local findings=$build/findings/$target
  local log=$build/logs/$target.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  copyNew "$work" "$seeds"/*

  : >"$log"
  local failed=0 old
  # Inputs that once failed run as they are first, then join the corpus.
  mapfile -t old < <(find "$regressions" -type f 2>/dev/null | sort)
  if ((${#old[@]})); then
    "$binary" "${options[@]}" "${old[@]}" >>"$log" 2>&1 || failed=1
    copyNew "$work" "${old[@]}"
  fi
  if ((!failed)); then
    "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" >>"$log" 2>&1 || failed=1
  fi

  local units coverage
  units=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || true)
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  if ((failed)); then
    echo "fuzz $target: FINDING after ${units:-?} executions (${coverage:-no coverage}); log $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*check failed|.*runtime error|artifact_prefix|Test unit written)' \
      "$log" | head -20 >&2 || true
    return 1
  fi
  echo "fuzz $target: ${units:-?} executions in $seconds s, ${coverage:-no coverage}" >&2
}

# One fuzzer uses one core: as many run at once as there are cores.
status=0
running=()
for target in "${targets[@]}"; do
  if ((${#running[@]} >= $(nproc))); then
    wait "${running[0]}" || status=1
    running=("${running[@]:1}")
  fi
  fuzzTarget "$target" &
  running+=($!)
done
for pid in "${running[@]}"; do wait "$pid" || status=1; done
exit $status
