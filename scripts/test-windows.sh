#!/usr/bin/env bash
# Cross-builds halvik.dll and the whole test suite for 32-bit and for
# 64-bit Windows with mingw-w64 and runs each suite under wine through
# CTest (build/windows, build/windows-x64), the Pascal binding's tests
# (cross-compiled with Free Pascal) included. Extra arguments go to both
# ctest runs, e.g. -R CHost. HALVIK_JOBS caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${HALVIK_JOBS:-$(nproc)}

hint="install g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine, wine64 and wine32:i386
(after dpkg --add-architecture i386), fp-compiler, fp-utils, fpc-source
and xvfb, or run scripts/install-deps.sh"
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver fpc fpcmake Xvfb; do
  command -v "$tool" >/dev/null || { echo "$tool not found: $hint" >&2; exit 1; }
done
# Debian keeps the 64-bit loader out of PATH; `wine` hands 64-bit programs to it.
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] ||
  { echo "the 64-bit wine loader (wine64) is missing: $hint" >&2; exit 1; }

# Each build's tests start a private wine server; stop them when done. The
# GUI tests stop their own, unless they were interrupted.
stop_wine() {
  for preset in windows windows-x64; do
    for prefix in wineprefix wineprefix-gui; do
      WINEPREFIX="$PWD/build/$preset/$prefix" wineserver -k >/dev/null 2>&1 || true
    done
  done
}
trap stop_wine EXIT

# The Pascal binding's tests run under wine against a durvex-sim of this
# machine: the debug build's (built here when the Linux suite has not).
echo "== durvex-sim for the tests under wine"
cmake --preset debug >/dev/null
cmake --build --preset debug --target durvex-sim -j "$jobs"
sim=$PWD/build/debug/tools/durvex-sim/durvex-sim

failed=()
for preset in windows windows-x64; do
  echo "== $preset"
  cmake --preset "$preset" -DHALVIK_HOST_DURVEX_SIM="$sim"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@" ||
    failed+=("$preset")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
