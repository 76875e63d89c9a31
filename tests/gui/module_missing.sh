#!/bin/sh
# The program without its desktop window module beside it: `gui` says what
# is missing and how to go on in one line on standard error, and fails
# before it makes a reader folder. Every other command does without it.
program=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/ryx-reader" || exit 1
RYX_HOME=$work/home "$work/ryx-reader" gui >"$work/out" 2>"$work/err"
status=$?
[ "$status" -ne 0 ] || { echo "gui ended with status 0"; exit 1; }
[ ! -s "$work/out" ] || { echo "gui printed to standard output:"; cat "$work/out"; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] || { echo "gui did not say it in one line:"; cat "$work/err"; exit 1; }
grep -q "cannot load the desktop window (.*libryx-reader-window.so.*): reinstall the reader, or start it with: ryx-reader run" "$work/err" ||
  { cat "$work/err"; exit 1; }
[ ! -e "$work/home" ] || { echo "gui made a reader folder"; exit 1; }
"$work/ryx-reader" version >/dev/null || { echo "version failed without the module"; exit 1; }
