#!/usr/bin/env bash
# Runs a program on a terminal of its own (script(1)) and prints what it printed, as plain text:
# under Wine a program has a console only when it starts on a terminal.
# Usage: in_terminal.sh PROGRAM [ARGUMENT...]; exits with the program's status.
set -u
log=$(mktemp "${TMPDIR:-/tmp}/qv-terminal.XXXXXX")
command=$(printf '%q ' "$@")
script -qec "$command >'$log' 2>&1" /dev/null </dev/null >/dev/null
status=$?
tr -d '\r' <"$log"
rm -f "$log"
exit "$status"
