#!/usr/bin/env bash
# Builds the Windows bundle: the headers (halvik.h, halvik_session.h and
# the C++ interface halvik.hpp), release builds of halvik.dll for 32- and
# 64-bit hosts (build/windows-bundle/x86 and x64, without tests), each
# gathering its half with the halvik_windows_bundle target, put together
# into build/windows-bundle/halvik-<version>-windows and its .zip.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/windows-bundle
jobs=${HALVIK_JOBS:-$(nproc)}

for half in "windows x86" "windows-x64 x64"; do
  read -r preset arch <<<"$half"
  cmake --preset "$preset" -B "$out/$arch" \
    -DCMAKE_BUILD_TYPE=Release -DHALVIK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$out/$arch" --target halvik_windows_bundle -j "$jobs"
done

shopt -s nullglob
halves=("$out"/x86/bundle/halvik-*-windows)
[ ${#halves[@]} -eq 1 ] || { echo "expected one x86 half in $out/x86/bundle" >&2; exit 1; }
name=$(basename "${halves[0]}")
[ -d "$out/x64/bundle/$name/x64" ] || { echo "no x64 half $name in $out/x64/bundle" >&2; exit 1; }

rm -rf "${out:?}"/halvik-*-windows "$out"/halvik-*-windows.zip
cp -R "$out/x86/bundle/$name" "$out/$name"
cp -R "$out/x64/bundle/$name/x64" "$out/$name/"
# The headers (C and the C++ interface) beside both DLLs.
for f in halvik.h halvik_session.h halvik.hpp cpp.md x86/halvik.dll x64/halvik.dll; do
  [ -f "$out/$name/$f" ] || { echo "the bundle lacks $f" >&2; exit 1; }
done
(cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "bundle: $out/$name.zip"
