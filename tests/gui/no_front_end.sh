#!/bin/sh
# A build without the desktop toolkit: `gui` says so in one line on standard
# error, prints nothing else, and fails.
program=$1
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
RYX_HOME=$home/home "$program" gui >"$home/out" 2>"$home/err"
status=$?
[ "$status" -ne 0 ] || { echo "gui ended with status 0"; exit 1; }
[ ! -s "$home/out" ] || { echo "gui printed to standard output:"; cat "$home/out"; exit 1; }
[ "$(wc -l <"$home/err")" -eq 1 ] || { echo "gui did not say it in one line:"; cat "$home/err"; exit 1; }
grep -q "this build has no desktop front end" "$home/err" || { cat "$home/err"; exit 1; }
[ ! -e "$home/home" ] || { echo "gui made a reader folder"; exit 1; }
