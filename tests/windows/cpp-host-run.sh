#!/bin/sh
# Runs the C++ host (examples/cpp-host, built for Windows) under wine
# against a durvex-sim of this machine serving the packaging test's data
# set, and requires what the Linux hosts print there (Windows ends its
# lines with CR LF).
#
#   cpp-host-run.sh DURVEX_SIM PACKAGING_DIR RUNNER... HOST.exe
set -eu
sim=$1 data=$2
shift 2
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

"$sim" --port 0 --quiet --data "$data/session_data.json" >"$work/sim.out" 2>"$work/sim.err" &
pid=$!
# Looks every 0.1 s for the listening line, for 30 s times the tests' time factor.
most=$(awk -v f="${HALVIK_TEST_TIME_FACTOR:-1}" 'BEGIN { print int(300 * (f > 1 ? f : 1)) }')
tries=0
until read -r word host port <"$work/sim.out" && [ "$word" = listening ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/sim.err" >&2; echo "durvex-sim ended before listening" >&2; exit 1; }
    tries=$((tries + 1))
    [ "$tries" -lt "$most" ] || { echo "durvex-sim printed no listening line" >&2; exit 1; }
    sleep 0.1
done

"$@" "$host" "$port" >"$work/host.out" || { cat "$work/host.out"; echo "the C++ host failed" >&2; exit 1; }
sed -e "s/@HOST@/$host/" -e "s/@PORT@/$port/" "$data/expected_session.txt" >"$work/expected.txt"
tr -d '\r' <"$work/host.out" | diff -u "$work/expected.txt" -
echo "the C++ host under wine printed the session the Linux hosts print"
