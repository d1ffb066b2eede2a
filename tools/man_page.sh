#!/bin/sh
# Writes the man page of a program from the text of its --help and
# --version, by help2man, so that the page never says other than the
# program does; the help of each of its commands ("PROGRAM help COMMAND",
# the commands listed under "Subcommands:") is added as a section.
#
#   man_page.sh PROGRAM NAME DESCRIPTION OUT
set -eu
program=$1 name=$2 description=$3 out=$4
include=$out.include
: >"$include"
commands=$("$program" --help | sed -n '/^Subcommands:/,/^[^ ]/s/^  \([a-z][a-z-]*\).*/\1/p')
if [ -n "$commands" ]; then
    echo "[COMMANDS]" >>"$include"
    for command in $commands; do
        printf '.SS %s\n.nf\n' "$command" >>"$include"
        "$program" help "$command" | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' >>"$include"
        printf '.fi\n' >>"$include"
    done
fi
if [ -s "$include" ]; then set -- --include="$include"; else set --; fi
help2man --no-info --no-discard-stderr --name="$description" "$@" --output="$out" \
    --version-string="$("$program" --version)" "$program"
rm -f "$include"
[ "$name" = "$(sed -n 's/^\.TH \([^ ]*\) .*/\1/p' "$out" | tr 'A-Z' 'a-z')" ] || { echo "man_page.sh: $out names another program" >&2; exit 1; }
