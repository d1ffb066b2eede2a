#!/bin/sh
# Installs the built library and tools into a scratch prefix, builds the
# examples from there the way a host developer would (the C hosts with their
# Makefiles through pkg-config, the C++ host through find_package, shared and
# static, a host of the C++ interface in C++17 and C++20, asio-many), and
# runs every host and the installed halvik against the installed durvex-sim
# serving a known data set; poll-many and asio-many each drive 256 sessions
# on one thread against it, one of them on a server that never answers, and
# epoll-many 1024 so.
#
# Settings come from the environment (see CMakeLists.txt beside this file).
set -eu

: "${HALVIK_BUILD_DIR:?}" "${HALVIK_SOURCE_DIR:?}" "${HALVIK_WORK_DIR:?}"
: "${HALVIK_LIBDIR:?}" "${HALVIK_CONFIG:=}" "${HALVIK_MAKE:?}" "${HALVIK_GENERATOR:?}"
: "${HALVIK_C_COMPILER:?}" "${HALVIK_CXX_COMPILER:?}"
: "${HALVIK_C_FLAGS:=}" "${HALVIK_CXX_FLAGS:=}" "${HALVIK_LINKER_FLAGS:=}"

here=$HALVIK_SOURCE_DIR/tests/packaging
work=$HALVIK_WORK_DIR
prefix=$work/prefix
libdir=$prefix/$HALVIK_LIBDIR

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs a build step quietly; shows its log when it fails or warns.
build_step() {
    log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$* failed"; }
    if grep -q 'warning:' "$log"; then
        cat "$log" >&2
        fail "$* warned"
    fi
}

rm -rf "$work"
mkdir -p "$work"

# 1. Install.
build_step "$work/install.log" cmake --install "$HALVIK_BUILD_DIR" --prefix "$prefix" \
    ${HALVIK_CONFIG:+--config "$HALVIK_CONFIG"}
for f in include/halvik.h include/halvik_session.h include/halvik.hpp include/halvik/asio.hpp "$HALVIK_LIBDIR/libhalvik.a" "$HALVIK_LIBDIR/libhalvik.so.1.6.0" \
    "$HALVIK_LIBDIR/cmake/halvik/halvikConfig.cmake" \
    "$HALVIK_LIBDIR/cmake/halvik/halvikConfigVersion.cmake" "$HALVIK_LIBDIR/pkgconfig/halvik.pc" \
    share/halvik/bindings/README.md share/halvik/bindings/dotnet/Halvik.cs share/halvik/bindings/pascal/halvik.pas \
    share/doc/halvik/hosts.md share/doc/halvik/cpp.md share/halvik/wireshark/durvex.lua; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for tool in halvik durvex-sim; do
    [ -x "$prefix/bin/$tool" ] || fail "not installed: bin/$tool"
    # Its man page says what its --help says.
    grep -qF -- '\-\-version' "$prefix/share/man/man1/$tool.1" || fail "no man page of $tool with its options"
done
grep -q '^\.SS waveform' "$prefix/share/man/man1/halvik.1" || fail "halvik's man page lacks its commands"
grep -q -- 'deadline' "$prefix/share/man/man1/halvik.1" || fail "halvik's man page is not that of this halvik"
[ -f "$prefix/share/bash-completion/completions/halvik" ] || fail "not installed: bash completion"
[ -f "$prefix/share/zsh/site-functions/_halvik" ] || fail "not installed: zsh completion"
[ "$(readlink "$libdir/libhalvik.so")" = libhalvik.so.1 ] || fail "libhalvik.so is no link to libhalvik.so.1"
[ "$(readlink "$libdir/libhalvik.so.1")" = libhalvik.so.1.6.0 ] || fail "libhalvik.so.1 is no link to libhalvik.so.1.6.0"
[ "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion halvik)" = 1.6.0 ] || fail "halvik.pc version"

# 2. The C hosts.
static_hosts=
for example in c-host poll-many epoll-many; do
    cp -R "$HALVIK_SOURCE_DIR/examples/$example" "$work/$example"
    rm -f "$work/$example/$example"
    build_step "$work/$example.log" env PKG_CONFIG_PATH="$libdir/pkgconfig" CC="$HALVIK_C_COMPILER" \
        CFLAGS="$HALVIK_C_FLAGS" LDFLAGS="$HALVIK_LINKER_FLAGS" "$HALVIK_MAKE" -C "$work/$example"
done

# A C host linked whole by the C compiler, with what `pkg-config --static`
# gives: halvik.pc names the C++ runtime the static library needs. glibc
# warns of the resolver in a static program, which is no warning of ours.
# Sanitizer runtimes do not link statically.
case "$HALVIK_C_FLAGS" in
*-fsanitize=*) ;;
*)
    # shellcheck disable=SC2046 # the words of pkg-config's answer
    "$HALVIK_C_COMPILER" -std=c99 -o "$work/c-host/c-host-static" "$work/c-host/main.c" \
        $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --static --cflags --libs halvik) -static \
        >"$work/c-host-static.log" 2>&1 || { cat "$work/c-host-static.log" >&2; fail "static link of c-host by pkg-config"; }
    if grep 'warning:' "$work/c-host-static.log" | grep -qv "in statically linked applications requires at runtime"; then
        cat "$work/c-host-static.log" >&2
        fail "static link of c-host by pkg-config warned"
    fi
    static_hosts=c-host/c-host-static
    ;;
esac

# 3. The C++ host, against the shared and against the static library; the C
# host through find_package in a project of C alone, against the static one.
build_step "$work/c-cmake-configure.log" cmake -S "$HALVIK_SOURCE_DIR/examples/c-host" -B "$work/c-cmake-static" \
    -G "$HALVIK_GENERATOR" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$HALVIK_C_COMPILER" -DCMAKE_C_FLAGS="$HALVIK_C_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$HALVIK_LINKER_FLAGS" -DC_HOST_STATIC=ON
build_step "$work/c-cmake-build.log" cmake --build "$work/c-cmake-static"

for variant in shared static; do
    static=OFF
    [ "$variant" = static ] && static=ON
    build_step "$work/cpp-$variant-configure.log" cmake -S "$HALVIK_SOURCE_DIR/examples/cpp-host" \
        -B "$work/cpp-$variant" -G "$HALVIK_GENERATOR" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$HALVIK_CXX_COMPILER" \
        -DCMAKE_CXX_FLAGS="$HALVIK_CXX_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$HALVIK_LINKER_FLAGS" \
        -DCPP_HOST_STATIC="$static"
    grep -qx "halvik_DIR:PATH=$libdir/cmake/halvik" "$work/cpp-$variant/CMakeCache.txt" ||
        fail "find_package(halvik) found another installation"
    build_step "$work/cpp-$variant-build.log" cmake --build "$work/cpp-$variant"
done
for exe in cpp-static/cpp-host c-cmake-static/c-host; do
    if readelf -d "$work/$exe" | grep -q 'libhalvik'; then
        fail "the static $exe needs libhalvik.so"
    fi
done
# The C++ interface's headers in both standards (halvik::asio included),
# and asio-many.
cmake_host() {
    name=$1 source=$2
    shift 2
    build_step "$work/$name-configure.log" cmake -S "$source" -B "$work/$name" -G "$HALVIK_GENERATOR" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$HALVIK_CXX_COMPILER" \
        -DCMAKE_CXX_FLAGS="$HALVIK_CXX_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$HALVIK_LINKER_FLAGS" "$@"
    build_step "$work/$name-build.log" cmake --build "$work/$name"
}
for standard in 17 20; do
    cmake_host "cpp$standard" "$here/cpp_consumer" -DCMAKE_CXX_STANDARD="$standard" -DCMAKE_CXX_STANDARD_REQUIRED=ON
done
cmake_host asio-many "$HALVIK_SOURCE_DIR/examples/asio-many"

# 4. Run every host against the stand-in server.
# epoll-many's 1024 sessions, and durvex-sim serving them, need a descriptor
# for each connection: the soft limit is raised that far for every program
# started from here on, if the hard limit allows it; if not, epoll-many is
# left out and the last line says so.
descriptors=1100
epoll_many=yes
if [ "$(ulimit -S -n)" != unlimited ] && [ "$(ulimit -S -n)" -lt "$descriptors" ]; then
    if [ "$(ulimit -H -n)" = unlimited ] || [ "$(ulimit -H -n)" -ge "$descriptors" ]; then
        ulimit -S -n "$descriptors"
    else
        epoll_many="skipped: it needs $descriptors descriptors, and their hard limit is $(ulimit -H -n)"
        echo "epoll-many $epoll_many" >&2
    fi
fi
sims=
trap 'kill $sims 2>/dev/null || true' EXIT
# Starts the installed durvex-sim with the given options; host and port
# get the address it prints once it listens.
start_sim() {
    name=$1
    shift
    : >"$work/$name.out"
    "$prefix/bin/durvex-sim" --port 0 --quiet "$@" >"$work/$name.out" 2>"$work/$name.err" &
    started=$!
    sims="$sims $started"
    # Looks every 0.1 s for the listening line, for 30 s times the tests' time factor.
    tries=0
    most=$(awk -v f="${HALVIK_TEST_TIME_FACTOR:-1}" 'BEGIN { print int(300 * (f > 1 ? f : 1)) }')
    until read -r word host port <"$work/$name.out" && [ "$word" = listening ]; do
        kill -0 "$started" 2>/dev/null || { cat "$work/$name.err" >&2; fail "durvex-sim ($name) ended before listening"; }
        tries=$((tries + 1))
        [ "$tries" -lt "$most" ] || fail "durvex-sim ($name) printed no listening line"
        sleep 0.1
    done
}
start_sim sim --data "$here/session_data.json"

sed -e "s/@HOST@/$host/" -e "s/@PORT@/$port/" "$here/expected_session.txt" >"$work/expected.txt"
for exe in c-host/c-host cpp-shared/cpp-host cpp-static/cpp-host c-cmake-static/c-host $static_hosts; do
    out=$work/$(echo "$exe" | tr / -).out
    "$work/$exe" "$host" "$port" >"$out" 2>"$out.err" || { cat "$out.err" >&2; fail "$exe failed"; }
    diff -u "$work/expected.txt" "$out" || fail "$exe printed another session"
done
for standard in 17 20; do
    out=$("$work/cpp$standard/cpp-consumer" "$host" "$port" 2>&1) || fail "the C++$standard host: $out"
    [ "$out" = "C++$standard: blocking STOP/IDLE, asio STOP/IDLE" ] || fail "the C++$standard host printed: $out"
done
# 5. The installed halvik, with the installed library and no help from the
# environment.
env -u LD_LIBRARY_PATH "$prefix/bin/halvik" --version >"$work/version.out" 2>&1 || { cat "$work/version.out" >&2; fail "halvik --version"; }
grep -q '^halvik 1\.6\.0 (library release 1\.6, interface 1\.3)$' "$work/version.out" || fail "halvik --version: $(cat "$work/version.out")"
found=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/halvik" | awk '$1 == "libhalvik.so.1" { print $3 }')
[ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$libdir/libhalvik.so.1")" ] ||
    fail "the installed halvik does not use the installed library (it uses '$found')"
env -u LD_LIBRARY_PATH "$prefix/bin/halvik" --host "$host:$port" --json waveform Q 5 >"$work/halvik.out" 2>"$work/halvik.err" ||
    { cat "$work/halvik.err" >&2; fail "the installed halvik failed"; }
grep -q '"samples":\[' "$work/halvik.out" || fail "the installed halvik printed no samples"

# 6. poll-many: 256 sessions on one thread, 255 on durvex-sim's built-in
# data and one in their midst on a server that takes the command and never
# answers. That one times out alone (exit 3), after the others went on
# with their calls; each of them gets every value right.
start_sim built-in
served=$host:$port
start_sim silent --drop-reply 1
silent=$host:$port
rc=0
"$work/poll-many/poll-many" -r 3 "${served}x128" "$silent" "${served}x127" >"$work/poll-many.out" 2>&1 || rc=$?
poll_many_failed() {
    cat "$work/poll-many.out" >&2
    fail "poll-many: $*"
}
[ "$rc" -eq 3 ] || poll_many_failed "exit code $rc, expected 3"
tail -n 1 "$work/poll-many.out" | grep -q '^256 sessions: 255 ok, 1 timed out, 0 failed;' ||
    poll_many_failed "not 255 sessions ok and one timed out"
ok=$(grep -c "^#[0-9]* *$served *ok after [0-9.]* s: 3 rounds, status STOP/IDLE, waveform T1 3000 samples" "$work/poll-many.out" || true)
[ "$ok" -eq 255 ] || poll_many_failed "$ok sessions on $served finished their rounds, expected 255"
timed_out=$(grep "^#129 *$silent *timed out after" "$work/poll-many.out") ||
    poll_many_failed "session 129 on $silent did not time out"
echo "$timed_out" | grep -q 'GET STATUS: no reply byte within 5000 ms' ||
    poll_many_failed "session 129 timed out otherwise"
meanwhile=$(echo "$timed_out" | sed -n 's/.*finished \([0-9]*\) calls meanwhile$/\1/p')
[ "${meanwhile:-0}" -gt 0 ] || poll_many_failed "no other session finished a call while session 129 waited"
# 7. poll-many with fewer descriptors than sessions: the connects past the
# limit fail on their own, and poll() then refuses the set (EINVAL). That
# ends the run at once, each session left named with the failed wait,
# instead of a loop that spins until every wait has timed out.
rc=0
(ulimit -n 64 && exec "$work/poll-many/poll-many" -r 1 -t 2000 "${served}x100") >"$work/poll-many-limit.out" 2>&1 || rc=$?
limit_failed() {
    cat "$work/poll-many-limit.out" >&2
    fail "poll-many under a descriptor limit: $*"
}
[ "$rc" -eq 1 ] || limit_failed "exit code $rc, expected 1"
grep -q '^poll-many: the wait for the sessions failed (Invalid argument); stopped$' "$work/poll-many-limit.out" ||
    limit_failed "the failed wait is not reported"
grep -q 'FAILED after [0-9.]* s: round 1, connect: cannot create a socket: too many open files' "$work/poll-many-limit.out" ||
    limit_failed "no connect past the limit failed"
tail -n 1 "$work/poll-many-limit.out" | grep -q '^100 sessions: 0 ok, 0 timed out, 100 failed;' ||
    limit_failed "not every session failed"

# 8. Every example program names its versions.
for exe in c-host/c-host poll-many/poll-many epoll-many/epoll-many cpp-shared/cpp-host asio-many/asio-many; do
    name=${exe##*/}
    "$work/$exe" --version >"$work/$name-version.out" 2>&1 || { cat "$work/$name-version.out" >&2; fail "$name --version"; }
    grep -qx "$name: halvik release 1\.6 (halvik_session\.h), interface 1\.3 (halvik_Get_Version)" \
        "$work/$name-version.out" || fail "$name --version: $(cat "$work/$name-version.out")"
done
# 9. epoll-many: the same with 1024 sessions, driven with epoll and a
# deadline heap, the silent one, #513, in their midst.
if [ "$epoll_many" = yes ]; then
    rc=0
    "$work/epoll-many/epoll-many" -r 3 "${served}x512" "$silent" "${served}x511" >"$work/epoll-many.out" 2>&1 || rc=$?
    epoll_many_failed() {
        cat "$work/epoll-many.out" >&2
        fail "epoll-many: $*"
    }
    [ "$rc" -eq 3 ] || epoll_many_failed "exit code $rc, expected 3"
    tail -n 1 "$work/epoll-many.out" | grep -q '^1024 sessions: 1023 ok, 1 timed out, 0 failed;' ||
        epoll_many_failed "not 1023 sessions ok and one timed out"
    ok=$(grep -c "^#[0-9]* *$served *ok after [0-9.]* s: 3 rounds, status STOP/IDLE, waveform T1 3000 samples" \
        "$work/epoll-many.out" || true)
    [ "$ok" -eq 1023 ] || epoll_many_failed "$ok sessions on $served finished their rounds, expected 1023"
    timed_out=$(grep "^#513 *$silent *timed out after" "$work/epoll-many.out") ||
        epoll_many_failed "session 513 on $silent did not time out"
    echo "$timed_out" | grep -q 'GET STATUS: no reply byte within 5000 ms' ||
        epoll_many_failed "session 513 timed out otherwise"
    meanwhile=$(echo "$timed_out" | sed -n 's/.*finished \([0-9]*\) calls meanwhile$/\1/p')
    [ "${meanwhile:-0}" -gt 0 ] || epoll_many_failed "no other session finished a call while session 513 waited"
    epoll_many="ran with 1024 sessions"
fi
# 10. asio-many: the same on one io_context, each call with a deadline of its
# own kept with a timer (the sessions' time-out longer): the silent
# session's first call passes it, and is cancelled alone.
factor=$(awk -v f="${HALVIK_TEST_TIME_FACTOR:-1}" 'BEGIN { print (f > 1 ? f : 1) }')
deadline=$(awk -v f="$factor" 'BEGIN { print int(2000 * f) }')
rc=0
"$work/asio-many/asio-many" -r 3 -d "$deadline" -t $((deadline * 3)) "${served}x128" "$silent" "${served}x127" \
    >"$work/asio-many.out" 2>&1 || rc=$?
asio_many_failed() {
    cat "$work/asio-many.out" >&2
    fail "asio-many: $*"
}
[ "$rc" -eq 3 ] || asio_many_failed "exit code $rc, expected 3"
tail -n 1 "$work/asio-many.out" | grep -q '^256 sessions: 255 ok, 1 past a deadline, 0 failed;' ||
    asio_many_failed "not 255 sessions ok and one past its deadline"
ok=$(grep -c "^#[0-9]* *$served *ok after [0-9.]* s: 3 rounds, status STOP/IDLE, waveform T1 3000 samples" "$work/asio-many.out" || true)
[ "$ok" -eq 255 ] || asio_many_failed "$ok sessions on $served finished their rounds, expected 255"
late=$(grep "^#129 *$silent *past its deadline after" "$work/asio-many.out") ||
    asio_many_failed "session 129 on $silent did not pass its deadline"
echo "$late" | grep -q "round 1, GET STATUS: deadline of $deadline ms passed" ||
    asio_many_failed "session 129 ended otherwise"
meanwhile=$(echo "$late" | sed -n 's/.*finished \([0-9]*\) calls meanwhile$/\1/p')
[ "${meanwhile:-0}" -gt 0 ] || asio_many_failed "no other session finished a call while session 129 waited"
echo "installed, built and ran c-host, poll-many, cpp-host (shared and static), the C++17 and C++20 hosts," \
    "asio-many, halvik and durvex-sim; epoll-many $epoll_many"
