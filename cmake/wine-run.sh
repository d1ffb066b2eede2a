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
# the server. That is no result of the program's, so it is tried again, a
# few times at most, each time once the server is up again. Both outputs
# are held until the last try and then passed on, each where it went.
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

# What wine (not the program) prints when the program never ran.
not_started='^Application could not be started|ShellExecuteEx failed'
not_started="$not_started|^wine: (failed to (start|open|load start\.exe|create main module)|could not (load|find))"
not_started="$not_started|^wine client error|^wine: .*wine ?server|could not exec (wineserver|the wine loader)"
not_started="$not_started|init_first_thread failed"

output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
attempt=1
while :; do
  if server_up; then
    wine "$@" >"$output" 2>"$errors"
    status=$?
    grep -Eq "$not_started" "$output" "$errors" || break
  else
    : >"$output"
    echo "wine-run: the wine server for $WINEPREFIX did not start" >"$errors"
    status=1
  fi
  [ "$attempt" -ge "$attempts" ] && break
  attempt=$((attempt + 1))
done
cat "$output"
cat "$errors" >&2
exit "$status"
