#!/bin/sh
# Runs one Windows test program under wine in $WINEPREFIX.
#
# Whatever the first wine program of a session starts (the wine server and
# its service processes) keeps that program's output open, and CTest waits
# for that output to close. So the server and its services are started
# first on /dev/null, under a lock so that parallel tests start them once;
# the server stays up for 30 s after the last program.
#
# Under load wine itself now and then fails to start a program: start.exe
# gives up with "ShellExecuteEx failed" (on standard output), the loader
# cannot create the process or load its first modules, or the client loses
# the server (on standard error). That is no result of the program's, so a
# program that printed nothing is tried again, a few times at most, each
# time once the server is up again. Its output is passed on as it comes,
# so that a program that hangs still shows how far it got; its standard
# error is held until it ends.
attempts=4

# Starts the server unless it runs; false when it neither runs nor starts.
server_up() {
  mkdir -p "$WINEPREFIX" &&
  flock -o "$WINEPREFIX.lock" sh -c '
    wineserver -p30 </dev/null >/dev/null 2>&1
    case $? in
      0) wine wineboot </dev/null >/dev/null 2>&1 || : ;;  # started: set the prefix up
      2) ;;                                                 # already running
      *) exit 1 ;;
    esac'
}

# What wine (not the program) prints on standard error when the program
# never ran.
not_started='^wine: (failed to (start|open|load start\.exe|create main module)|could not (load|find))'
not_started="$not_started|^wine client error|^wine: .*wine ?server|could not exec (wineserver|the wine loader)"
not_started="$not_started|init_first_thread failed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
attempt=1
while :; do
  rm -f "$work/ran" "$work/refused"
  : >"$work/errors"
  status=1
  if server_up; then
    # The first line tells start.exe's refusal from the program's output.
    { wine "$@" 2>"$work/errors"; echo $? >"$work/status"; } | {
      if IFS= read -r first; then
        case $first in
          "Application could not be started"*) { printf '%s\n' "$first"; cat; } >"$work/refused" ;;
          *) : >"$work/ran"; printf '%s\n' "$first"; cat ;;
        esac
      fi
    }
    status=$(cat "$work/status" 2>/dev/null || echo 1)
    [ -e "$work/ran" ] && break
    [ -e "$work/refused" ] || grep -Eq "$not_started" "$work/errors" || break
  else
    echo "wine-run: the wine server for $WINEPREFIX did not start" >"$work/errors"
  fi
  [ "$attempt" -ge "$attempts" ] && break
  attempt=$((attempt + 1))
done
[ -e "$work/refused" ] && cat "$work/refused"
cat "$work/errors" >&2
exit "$status"
