#!/bin/sh
# Runs one Windows test program under wine in $WINEPREFIX.
#
# Whatever the first wine program of a session starts (the wine server and
# its service processes) keeps that program's output open, and CTest waits
# for that output to close. So the server and its services are started
# first on /dev/null, under a lock so that parallel tests start them once;
# the server stays up for 30 s after the last program.
#
# Now and then wine itself fails to start a program ("ShellExecuteEx
# failed: Internal error") while many start at once; that is no result of
# the program's, so it is tried once more.
flock -o "$WINEPREFIX.lock" sh -c \
  'wineserver -p30 </dev/null >/dev/null 2>&1 && wine wineboot </dev/null >/dev/null 2>&1 || :'
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
  wine "$@" 2>"$errors"
  status=$?
  grep -q 'ShellExecuteEx failed' "$errors" || break
done
cat "$errors" >&2
exit "$status"
