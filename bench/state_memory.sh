#!/usr/bin/env bash
# Memory of `ryx-reader run` holding an engine state at the retention limits
# (50 channels of 4,000 message records and 500 threads), next to the size
# of that state's file, and the same program on an empty state. No API key
# is set, so the program never connects: what it holds is its own code and
# libraries, the web server and the engine state. The Telegram library is
# the test double of the build when there is one: the real library adds some
# 23 MiB of its own, the same with any state, and is found or not depending
# on what the machine has installed.
#
#   bench/state_memory.sh [build folder]     (default: build)
#
# Prints the resident set (VmRSS) once it has settled, the peak (VmHWM),
# and rss/file: the full state's resident set over its file's size.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
reader="$build/ryx-reader"
writer="$build/bench/state_writer"
for f in "$reader" "$writer"; do
  [[ -x $f ]] || { echo "missing $f (build with -DRYX_BENCH=ON)" >&2; exit 2; }
done

fake="$build/tests/telegram/libfake_tdjson.so"
if [[ -f $fake ]]; then
  export RYX_TDJSON=$fake
  echo "Telegram library: the test double ($fake)"
else
  echo "Telegram library: whatever the program finds (no test double in $build)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ryx-state-memory.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

# Starts the reader on <home>, waits until its resident set has moved by less
# than 1 % for two seconds (a minute at most), sets rss and peak (KiB) and
# stops it.
rss=0
peak=0
measure() {
  local home=$1 port
  mkdir -p "$home" "$work/common"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env -u RYX_API_ID -u RYX_API_HASH -u RYX_BRIDGE RYX_NO_KEYRING=1 \
    "$reader" --home "$home" --common "$work/common" --port "$port" --no-browser run \
    >"$work/out.log" 2>&1 &
  pid=$!
  local last=0 same=0
  for _ in $(seq 1 120); do
    sleep 0.5
    rss=$(kib "$pid" VmRSS)
    if (( rss * 100 < last * 101 && rss * 101 > last * 100 )); then same=$((same + 1)); else same=0; last=$rss; fi
    (( same >= 4 )) && break
  done
  peak=$(kib "$pid" VmHWM)
  kill -INT "$pid"
  wait "$pid" || true
  pid=
}

measure "$work/empty"
empty_rss=$rss empty_peak=$peak
file_bytes=$("$writer" "$work/full")
measure "$work/full"
full_rss=$rss full_peak=$peak

awk -v f="$file_bytes" -v er="$empty_rss" -v ep="$empty_peak" -v r="$full_rss" -v p="$full_peak" 'BEGIN {
  mib = 1024 * 1024
  printf "state file         %8.1f MiB\n", f / mib
  printf "empty state: rss   %8.1f MiB   peak %8.1f MiB\n", er / 1024, ep / 1024
  printf "full state:  rss   %8.1f MiB   peak %8.1f MiB\n", r / 1024, p / 1024
  printf "state in memory    %8.1f MiB   (full rss - empty rss)\n", (r - er) / 1024
  printf "rss/file           %8.2f\n", r * 1024 / f
  printf "peak/file          %8.2f\n", p * 1024 / f
}'
