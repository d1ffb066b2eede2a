#!/usr/bin/env bash
# Cross-builds halvik.dll and the whole test suite for 32-bit Windows with
# mingw-w64 and runs the tests under wine through CTest (build/windows).
# Extra arguments go to ctest, e.g. -R CHost.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in i686-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null || {
    echo "$tool not found: install g++-mingw-w64-i686, wine and wine32:i386" \
         "(after dpkg --add-architecture i386), or run scripts/install-deps.sh" >&2
    exit 1
  }
done

cmake --preset windows
cmake --build --preset windows -j "$(nproc)"

# The tests start a private wine server; stop it when they are done.
export WINEPREFIX="$PWD/build/windows/wineprefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows -j "$(nproc)" "$@"
