#!/usr/bin/env bash
# Memory of `ryx-reader run` holding an engine state at the retention limits
# (50 channels of 4,000 message records and 500 threads), next to the size
# of that state's file, and the same program on an empty state. No API key
# is set, so the program never connects: what it holds is its own code and
# libraries, the web server and the engine state.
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

work=$(mktemp -d "${TMPDIR:-/tmp}/ryx-state-memory.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

# Starts the reader on <home>, waits until its resident set has not moved for
# two seconds, prints "<rss KiB> <peak KiB>" and stops it.
measure() {
  local home=$1 port
  mkdir -p "$home" "$work/common"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env -u RYX_API_ID -u RYX_API_HASH -u RYX_BRIDGE RYX_NO_KEYRING=1 \
    "$reader" --home "$home" --common "$work/common" --port "$port" --no-browser run \
    >"$work/out.log" 2>&1 &
  pid=$!
  local last=0 same=0 rss
  for _ in $(seq 1 240); do
    sleep 0.5
    rss=$(kib "$pid" VmRSS)
    if [[ $rss == "$last" ]]; then same=$((same + 1)); else same=0; last=$rss; fi
    [[ $same -ge 4 ]] && break
  done
  echo "$rss $(kib "$pid" VmHWM)"
  kill -INT "$pid"
  wait "$pid" || true
  pid=
}

read -r empty_rss empty_peak < <(measure "$work/empty")
file_bytes=$("$writer" "$work/full")
read -r full_rss full_peak < <(measure "$work/full")

awk -v f="$file_bytes" -v er="$empty_rss" -v ep="$empty_peak" -v r="$full_rss" -v p="$full_peak" 'BEGIN {
  mib = 1024 * 1024
  printf "state file         %8.1f MiB\n", f / mib
  printf "empty state: rss   %8.1f MiB   peak %8.1f MiB\n", er / 1024, ep / 1024
  printf "full state:  rss   %8.1f MiB   peak %8.1f MiB\n", r / 1024, p / 1024
  printf "state in memory    %8.1f MiB   (full rss - empty rss)\n", (r - er) / 1024
  printf "rss/file           %8.2f\n", r * 1024 / f
  printf "peak/file          %8.2f\n", p * 1024 / f
}'
