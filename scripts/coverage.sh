#!/usr/bin/env bash
# Builds the coverage preset (gcov), runs the Linux suite on it and prints
# the line and branch coverage of src/. Branches that only an exception
# could take are left out: the library is built without exceptions, and
# the few the standard library's inline code carries would only blur the
# figure.
#
#   scripts/coverage.sh            # summary and a per-file table
#   scripts/coverage.sh --html     # also build/coverage/html/index.html
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/coverage"

command -v gcovr >/dev/null || { echo "gcovr not found: run scripts/install-deps.sh" >&2; exit 1; }

cmake --preset coverage >/dev/null || exit 1
cmake --build --preset coverage -j "$(nproc)" || exit 1
# Counts from an earlier run would add up with this one.
find "$build" -name '*.gcda' -delete
ctest --preset coverage -j "$(nproc)"
status=$?

options=(--root "$root" --filter "$root/src/" --exclude-throw-branches --exclude-unreachable-branches
         --gcov-ignore-parse-errors)
report=("$build")
if [ "${1:-}" = "--html" ]; then
  mkdir -p "$build/html"
  report+=(--html-details "$build/html/index.html")
fi
echo
echo "==== coverage of src/ (lines, then branches)"
gcovr "${options[@]}" --print-summary "${report[@]}"
gcovr "${options[@]}" --branches "$build" | grep -E '^(src/|TOTAL)'
[ "$status" -eq 0 ] || echo "some tests failed (ctest exit $status): the figures cover what ran"
exit "$status"
