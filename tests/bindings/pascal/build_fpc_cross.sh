#!/bin/sh
# Builds what Free Pascal needs to compile Windows programs on this Linux
# machine, from Debian's fpc-source, into OUT:
#
#   build_fpc_cross.sh win32|win64 OUT
#
#   OUT/compiler  the compiler to call (win64: the installed ppcx64; win32:
#                 an i386 compiler built for this machine from the sources)
#   OUT/units     the run-time library's units for the target
#
# The other units the tests use (fpcunit and what it needs) are compiled
# from their sources with each program. FPC links Windows programs with its
# own linker, so no binutils are involved. Takes some seconds; the build
# runs it once per build folder.
set -eu
target=$1
out=$2
fpc_version=$(fpc -iV)
source=${HALVIK_FPC_SOURCE:-/usr/share/fpcsrc/$fpc_version}
host_compiler=$(command -v ppcx64) || { echo "ppcx64 not found: install fp-compiler" >&2; exit 1; }
[ -d "$source/rtl" ] || { echo "no Free Pascal sources in $source: install fpc-source" >&2; exit 1; }

case $target in
  win32) cpu=i386 ;;
  win64) cpu=x86_64 ;;
  *) echo "target must be win32 or win64" >&2; exit 2 ;;
esac

rm -rf "$out"
mkdir -p "$out"
work=$out/src
mkdir -p "$work"
cp -R "$source/rtl" "$work/rtl"
# Debian's sources keep Makefile.fpc only; fpcmake writes the Makefiles.
# The per-CPU include lists they name are missing too: they only list
# dependencies, so empty ones do.
(cd "$work/rtl" && fpcmake -Tall -r >/dev/null)
echo "CPUINCNAMES=" >"$work/rtl/$cpu/makefile.cpu"

if [ "$cpu" = i386 ]; then
  cp -R "$source/compiler" "$work/compiler"
  (cd "$work/compiler" && fpcmake -Tall >/dev/null)
  # The compiler's messages come with the installed compiler.
  mkdir -p "$work/compiler/msg"
  cp "$(dirname "$(readlink -f "$host_compiler")")/msg/errore.msg" "$work/compiler/msg/"
  make -C "$work/compiler" compiler PPC_TARGET=i386 FPC="$host_compiler" >"$out/compiler.log" 2>&1 ||
    { tail -20 "$out/compiler.log" >&2; exit 1; }
  cp "$work/compiler/ppc386" "$out/compiler"
else
  ln -s "$host_compiler" "$out/compiler"
fi

make -C "$work/rtl/$target" all FPC="$(readlink -f "$out/compiler")" OS_TARGET="$target" CPU_TARGET="$cpu" \
  >"$out/rtl.log" 2>&1 || { tail -20 "$out/rtl.log" >&2; exit 1; }
mv "$work/rtl/units/$cpu-$target" "$out/units"
rm -rf "$work"
