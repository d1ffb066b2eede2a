#!/bin/sh
# The demo's build installs whole: scripts/demo.sh builds and runs the demo
# into a scratch directory, then `cmake --install` of its build goes into a
# scratch prefix, whose halvik runs against the library installed beside it.
set -eu

: "${HALVIK_SOURCE_DIR:?}" "${HALVIK_WORK_DIR:?}" "${HALVIK_LIBDIR:?}"

work=$HALVIK_WORK_DIR
prefix=$work/prefix

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
HALVIK_DEMO_BUILD=$work/build HALVIK_DEMO_OUT=$work/out "$HALVIK_SOURCE_DIR/scripts/demo.sh" >"$work/demo.log" 2>&1 ||
    { cat "$work/demo.log" >&2; fail "the demo failed"; }
[ -s "$work/out/snapshot.json" ] || fail "the demo left no snapshot"
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install of the demo build failed"; }
for f in include/halvik.h include/halvik_session.h "$HALVIK_LIBDIR/libhalvik.a" "$HALVIK_LIBDIR/libhalvik.so.1" \
    "$HALVIK_LIBDIR/cmake/halvik/halvikConfig.cmake" "$HALVIK_LIBDIR/pkgconfig/halvik.pc" bin/halvik bin/durvex-sim; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
env -u LD_LIBRARY_PATH "$prefix/bin/halvik" --version >"$work/version.out" 2>&1 ||
    { cat "$work/version.out" >&2; fail "the installed halvik does not run"; }
echo "the demo's build installed whole: $(cat "$work/version.out")"
