#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded
# time, SECONDS each (default 60), starting from the seed corpora in
# fuzz/corpus/<target>. Fails on any crash, leak, time-out, excess memory
# or sanitizer report; the failing input is left in
# build/fuzz/artifacts/<target>/. Prints the executions of each target.
#
#   scripts/fuzz.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
targets=(exchange parse reply waveform sockets decoder)

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$(nproc)" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  binary="$root/build/fuzz/fuzz/fuzz_$target"
  work="$root/build/fuzz/corpus/$target"
  artifacts="$root/build/fuzz/artifacts/$target/"
  log="$root/build/fuzz/$target.log"
  mkdir -p "$work" "$artifacts"
  echo "==== fuzz_$target for ${seconds}s"
  # New inputs go to the work corpus; the committed seeds stay as they are.
  "$binary" "$work" "$root/fuzz/corpus/$target" \
      -dict="$root/fuzz/halvik.dict" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=24000 \
      -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1
  status=$?
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$target FAILED (exit $status); inputs in $artifacts, log in $log"
    failed+=("$target")
  else
    echo "fuzz_$target: ${runs:-?} executions, no findings"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets ran clean"
