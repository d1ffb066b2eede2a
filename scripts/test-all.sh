#!/usr/bin/env bash
# Runs every test: installs what is missing, then builds and runs the Linux
# suite, builds the werror preset, the release build's checks (no
# warnings, the installs), the soak
# (long runs against servers on loopback), the sanitizer
# suite (the soak included), the sessions on several threads under
# ThreadSanitizer, the Windows suite under Wine and the bounded fuzz runs,
# and ends with one summary line over all of them.
#
#   scripts/test-all.sh [--cores N]
#
# --cores N runs all of it pinned to N of the machine's processors (as CI
# may have only two), with as many parallel jobs as processors.
# HALVIK_TEST_TIME_FACTOR multiplies the tests' deadlines; the sanitizer,
# ThreadSanitizer and Wine stages raise it further.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { echo "usage: $0 [--cores N]" >&2; exit 2; }

# The first N processors this process may run on, as a taskset list.
first_cores() {
  local wanted=$1 list=() range from to cpu
  local allowed
  allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for range in ${allowed//,/ }; do
    from=${range%-*} to=${range#*-}
    for ((cpu = from; cpu <= to && ${#list[@]} < wanted; cpu++)); do list+=("$cpu"); done
  done
  [ "${#list[@]}" -eq "$wanted" ] || return 1
  local IFS=,
  echo "${list[*]}"
}

if [ $# -gt 0 ]; then
  [ $# -eq 2 ] && [ "$1" = --cores ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
  cores=$(first_cores "$2") || { echo "this machine has fewer than $2 processors to run on" >&2; exit 2; }
  echo "pinned to processors $cores"
  # Pinned, nproc gives N: every build, CTest and Wine run takes N jobs.
  exec taskset -c "$cores" "$root/scripts/test-all.sh"
fi
jobs=${HALVIK_JOBS:-$(nproc)}
factor=${HALVIK_TEST_TIME_FACTOR:-1}

./scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }

passed=0
failed=0
stages_failed=()
log_dir="$root/build/logs"
mkdir -p "$log_dir"

# Adds the counts of every CTest summary line in a stage's log to the
# totals (the Windows stage runs two suites).
count_ctest() {
  local f t
  while read -r f t; do
    passed=$((passed + t - f))
    failed=$((failed + f))
  done < <(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" |
           sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/')
}

# stage NAME SLOWNESS COMMAND...: runs the command with the tests'
# deadlines multiplied by SLOWNESS on top of the factor given.
stage() {
  local name=$1 slowness=$2; shift 2
  echo "==== $name"
  local log="$log_dir/$name.log"
  local scaled
  scaled=$(awk -v a="$factor" -v b="$slowness" 'BEGIN { print a * b }')
  if HALVIK_TEST_TIME_FACTOR=$scaled "$@" 2>&1 | tee "$log"; then :; else stages_failed+=("$name"); fi
  count_ctest "$log"
}

ctest_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null &&
  cmake --build --preset "$preset" -j "$jobs" &&
  ctest --preset "$preset" -j "$jobs"
}

stage linux 1 ctest_preset debug
# Every warning an error, -Wconversion and -Wshadow among them: the whole
# tree built so (the tests ran in the stage before).
werror_build() {
  cmake --preset werror >/dev/null &&
  cmake --build --preset werror -j "$jobs"
}
stage werror 1 werror_build
# The release build, tests included, compiled afresh so that no warning
# hides in an earlier build, must print none; then its install and the
# demo's build install whole (the packaging tests on it).
release_checks() {
  local build_log="$log_dir/release-build.log"
  cmake --preset release >/dev/null &&
  cmake --build --preset release -j "$jobs" --clean-first 2>&1 | tee "$build_log" &&
  if grep -n 'warning:' "$build_log"; then echo "the release build warns"; false; fi &&
  ctest --preset release -L packaging -j "$jobs"
}
stage release 1 release_checks
stage sanitizers 3 ctest_preset asan
stage threads 5 ctest_preset tsan
[ -x scripts/test-windows.sh ] && stage windows 3 scripts/test-windows.sh
[ -x scripts/fuzz.sh ] && stage fuzz 1 scripts/fuzz.sh "${HALVIK_FUZZ_SECONDS:-60}"
# Last, and the port cycle after the other soak tests: its 60,000 closed
# connections hold local ports in TIME_WAIT for a minute, which listeners
# of tests running beside or after it would miss.
soak() {
  ctest --preset soak -j "$jobs" -E '^SoakPorts\.' &&
  ctest --preset soak -R '^SoakPorts\.'
}
stage soak 1 soak

echo
if [ ${#stages_failed[@]} -gt 0 ]; then
  echo "failed stages: ${stages_failed[*]} (logs in $log_dir)"
  [ "$failed" -eq 0 ] && failed=1
fi
echo "total: $passed passed, $failed failed"
[ ${#stages_failed[@]} -eq 0 ]
