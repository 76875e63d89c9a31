#!/usr/bin/env bash
# Resident memory of `ryx-reader run` that waits for a Telegram API key: the
# state of a new install before the user has created a key. The Telegram
# client library is found as usual (beside the program or in node_modules)
# but must not be loaded while there is no key, so its pages must not count.
#
#   bench/idle_memory.sh [build folder] [seconds to wait] [limit in MB]
#
# The build folder (build-bench by default) is built first, in Release when
# it is new.
#
# Prints the resident set after the wait, its anonymous and file-backed
# parts, the part that the Telegram library's file holds, and the ratio to the
# limit; exits 1 when the resident set is over the limit. Not part of the
# test run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
wait_seconds=${2:-10}
limit_mb=${3:-20}

# A folder with a program and no build files (a copy of an older build) is measured as it is.
if [ -f "$build/build.ninja" ] || [ ! -x "$build/ryx-reader" ]; then
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRYX_BENCH=OFF >/dev/null
  cmake --build "$build" -j 3 --target ryx-reader >/dev/null
fi
[ ! -f "$build/api_key.json" ] || { echo "idle_memory: $build/api_key.json gives the build a key" >&2; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/common" "$work/user"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# No key from anywhere: a fresh reader folder, no key variables, no keyring.
env -u RYX_API_ID -u RYX_API_HASH -u RYX_TDJSON -u RYX_DEMO_UI -u RYX_BRIDGE \
  HOME="$work/user" XDG_CONFIG_HOME="$work/user/.config" RYX_NO_KEYRING=1 \
  "$build/ryx-reader" --home "$work/home" --common "$work/common" --port "$port" --no-browser run \
  >"$work/out" 2>&1 &
pid=$!
sleep "$wait_seconds"
kill -0 "$pid" 2>/dev/null || { echo "idle_memory: the reader ended" >&2; cat "$work/out" >&2; exit 1; }
grep -q 'no_api_key' "$work/out" || { echo "idle_memory: the reader is not waiting for a key" >&2; cat "$work/out" >&2; exit 1; }

kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }
rss=$(kb VmRSS)
anon=$(kb RssAnon)
file=$(kb RssFile)
library=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { lib = ($6 ~ /libtdjson/) } /^Rss:/ && lib { sum += $2 } END { print sum + 0 }' \
  "/proc/$pid/smaps")
found=$(grep -c 'libtdjson' "/proc/$pid/maps" || true)

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "ryx-reader run without an API key, after ${wait_seconds}s:"
echo "resident $(mb "$rss") MB (anonymous $(mb "$anon") MB, files $(mb "$file") MB), of it the Telegram library $(mb "$library") MB ($found mappings)"
echo "limit ${limit_mb} MB, ratio $(awk -v a="$rss" -v b="$limit_mb" 'BEGIN { printf "%.2f", a / 1024 / b }')"
[ "$rss" -le $((limit_mb * 1024)) ]
