#!/usr/bin/env bash
# Instructions per reading of a typical post, counted by callgrind (valgrind
# must be installed): the steady figure for work on parse's speed, where
# timings on a shared machine swing.
#
# usage: bench/parse_instructions.sh [PARSE_INSTRUCTIONS_BINARY] [ROUNDS]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$here/build/bench/parse_instructions}")
rounds=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect='*parse_rounds*' \
  "$tool" "$rounds" >"$work/stdout" 2>"$work/stderr"
readings=$(sed -n 's/.* readings \([0-9]*\) .*/\1/p' "$work/stdout")
total=$(sed -n 's/^summary: *//p' "$work/out")
echo "parse_instructions: $total instructions over $readings readings, $((total / readings)) per reading"
