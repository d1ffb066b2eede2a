#!/bin/sh
# Runs one GUI test program under wine on a display of its own: starts
# Xvfb on a free display number and a wine server for $WINEPREFIX (a
# prefix that only these programs use), runs the program with its
# arguments, then stops the wine server, everything it started and Xvfb,
# so that nothing is left running. Exits with the program's status.
set -u
# Without it wine would use, and -k would stop, the user's own ~/.wine.
if [ -z "${WINEPREFIX:-}" ]; then
  echo "WINEPREFIX must name the GUI tests' own prefix" >&2
  exit 2
fi
# One run per prefix at a time: a second one's -k would end the first's
# program. Nothing started here inherits the lock's descriptor.
exec 9>"$WINEPREFIX.lock"
flock 9
work=$(mktemp -d)
xvfb=

stop() {
  # -k ends the server and every wine process of the prefix; -w returns
  # once it has gone. Xvfb goes last, after its clients.
  wineserver -k >/dev/null 2>&1 9>&-
  wineserver -w >/dev/null 2>&1 9>&-
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks the first free display and writes its number to the fifo; it
# closes the fifo without a number when it cannot start.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" \
  </dev/null >"$work/xvfb.log" 2>&1 9>&- &
xvfb=$!
read -r number <"$work/display" || number=
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=:$number
export DISPLAY

# The server and its services on /dev/null, so that they hold no output of
# the test's open. -p5 keeps the server up between the two wine runs; should
# this script be killed outright (a test time-out), the server still quits
# by itself 5 s after the program has gone.
wineserver -p5 </dev/null >/dev/null 2>&1 9>&-
wine wineboot </dev/null >/dev/null 2>&1 9>&-
wine "$@" 9>&-
status=$?
exit "$status"
