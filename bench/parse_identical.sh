#!/usr/bin/env bash
# Reads the same posts with two builds of ryx-reader (`parse --json`) and
# compares the readings byte for byte: a change meant only to make reading
# faster must leave every reading as it was.
#
# usage: bench/parse_identical.sh REFERENCE_BINARY NEW_BINARY [PARSE_INPUTS]
#
# The posts: every text of the parse benchmark (written by PARSE_INPUTS, the
# bench build's parse_inputs, by default build/bench/parse_inputs) and every
# string literal of the recogniser's and the thread engine's tests. Each is
# read with no template and with a few channel templates that use labels,
# side words, follow-up phrases, aliases, cut markers, ignored lines, units
# and decimal commas. Prints the number of readings compared and the first
# differences; exits 1 when any reading differs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
ref=$(realpath "${1:?usage: parse_identical.sh REFERENCE_BINARY NEW_BINARY [PARSE_INPUTS]}")
new=$(realpath "${2:?usage: parse_identical.sh REFERENCE_BINARY NEW_BINARY [PARSE_INPUTS]}")
inputs_tool=$(realpath "${3:-$here/build/bench/parse_inputs}")
jobs=${PARSE_IDENTICAL_JOBS:-3}

work=$(mktemp -d)
# PARSE_IDENTICAL_KEEP=1 keeps the inputs and readings for a closer look.
[[ -n ${PARSE_IDENTICAL_KEEP:-} ]] || trap 'rm -rf "$work"' EXIT

"$inputs_tool" "$work/in/bench"
python3 "$here/bench/string_literals.py" "$work/in/tables" \
  "$here"/tests/recognise/*.cc "$here"/tests/threads/*.cc

# Channel 0 has no template file: the empty template.
write_templates() {
  local home=$1
  mkdir -p "$home/templates"
  cat >"$home/templates/1.json" <<'EOF'
{"labels": {"sl": ["risk line"], "tp": ["objetivo", "target zone"], "entry": ["precio"]},
 "buy_words": ["go long"], "sell_words": ["go short"],
 "followups": {"close": ["nailed", "bank it"], "tphit": ["nailed it"], "ignore": ["promo code"]},
 "cut_after": ["Join our VIP"]}
EOF
  cat >"$home/templates/2.json" <<'EOF'
{"aliases": {"золото": "XAUUSD.R", "oro": "GOLD.X", "cable": "GBPUSD", "the yellow": "XAUUSD"},
 "default_symbol": "xauusd.r", "units": "pips", "decimal_comma": true}
EOF
  cat >"$home/templates/3.json" <<'EOF'
{"labels": {"sl": ["Risk Line"], "tp": ["Objetivo"], "entry": ["precio"], "lot": ["qty"]},
 "buy_words": ["sell", "  "], "followups": {"ignore": ["vip"], "be": ["safe now"]},
 "ignore_lines": ["not financial advice"], "units": "points",
 "min_words_commentary": 3, "require_numbers": true}
EOF
}

for side in ref new; do write_templates "$work/home-$side"; done

# One reading per line of the job list: side, channel, input file.
(cd "$work/in" && find . -type f | sort) >"$work/files"
for side in ref new; do
  for channel in 0 1 2 3; do
    sed "s|^|$side $channel |" "$work/files"
  done
done >"$work/jobs"

read_one() {
  local side=$1 channel=$2 file=$3 bin
  [[ $side == ref ]] && bin=$ref || bin=$new
  local out="$work/out-$side/$channel/$file"
  mkdir -p "$(dirname "$out")"
  RYX_HOME="$work/home-$side" "$bin" parse --json --channel "$channel" <"$work/in/$file" >"$out" 2>&1 ||
    echo "exit status $?" >>"$out"
}
export -f read_one
export work ref new
xargs -P "$jobs" -L 1 bash -c 'read_one "$@"' _ <"$work/jobs"

count=$(($(wc -l <"$work/jobs") / 2))
if diff -r "$work/out-ref" "$work/out-new" >"$work/diff"; then
  echo "parse_identical: $count readings compared, all identical"
else
  differ=$(grep -c '^diff ' "$work/diff" || true)
  head -n "${PARSE_IDENTICAL_SHOW:-60}" "$work/diff"
  echo "parse_identical: $count readings compared, $differ differ"
  [[ -z ${PARSE_IDENTICAL_KEEP:-} ]] || echo "parse_identical: inputs and readings kept in $work"
  exit 1
fi
