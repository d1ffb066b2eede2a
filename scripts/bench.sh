#!/usr/bin/env bash
# Builds the benchmark suite (Release, build/bench) and runs it: every case
# is printed by Google Benchmark, then a summary gives each library case
# beside its bare-socket or memchr baseline, the ratio and its target, and
# the whole waveform through a delaying relay beside a bare client that
# pipelines and the limit.
#
#   scripts/bench.sh                              # everything, 5 repetitions
#   scripts/bench.sh --benchmark_filter=Exchange  # extra arguments go to the program
#   HALVIK_BENCH_REPETITIONS=1 scripts/bench.sh   # quicker, noisier
#   scripts/bench.sh --files                      # the command line's file writers (build/bench-files)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --files ]; then
  shift
  cmake --preset bench-files >/dev/null
  cmake --build --preset bench-files -j "$(nproc)" --target halvik_bench_files
  exec ./build/bench-files/bench/files/halvik_bench_files \
    --benchmark_repetitions="${HALVIK_BENCH_REPETITIONS:-5}" \
    --benchmark_report_aggregates_only=true \
    "$@"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target halvik_bench

exec ./build/bench/bench/halvik_bench \
  --benchmark_repetitions="${HALVIK_BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  "$@"
