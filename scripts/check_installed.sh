#!/usr/bin/env bash
# Checks an installed tree: scripts/check_installed.sh ROOT [PREFIX]
# ROOT is a folder holding an installed reader under PREFIX (default /usr), as
# `DESTDIR=ROOT cmake --install` or `dpkg -x` leave it. The program runs from
# there with a bare environment and a working folder outside any source tree,
# so that it can only find its page and the Telegram client library through
# its own installed layout:
#   - `version` through the bin/ link;
#   - `demo` writes its trade events to a journal;
#   - the user unit's own command line (`run`) serves the installed page, loads
#     the installed library (the setup checks report no library problem), and
#     stops cleanly on SIGTERM, as systemd stops it.
# The page in ROOT gets a marker line, so only this tree throws away its copy.
set -euo pipefail
root=$(cd "$1" && pwd)
root=${root%/}  # "/" for a tree checked from inside it
prefix=${2:-/usr}
program="$root$prefix/bin/ryx-reader"
unit="$root$prefix/lib/systemd/user/ryx-reader.service"
work=$(mktemp -d)
reader_pid=""
cleanup() {
  if [ -n "$reader_pid" ]; then kill "$reader_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -L "$program" ] || fail "$program is not a link to the program"
private=$(dirname "$(readlink -f "$program")")
[ -f "$private/libtdjson.so" ] || fail "no libtdjson.so in $private"
[ -f "$private/web/static/index.html" ] || fail "no page in $private/web/static"
[ -f "$unit" ] || fail "no user unit at $unit"

marker="<!-- installed tree $(basename "$work") -->"
echo "$marker" >>"$private/web/static/index.html"

# Nothing of the caller's environment: no RYX_TDJSON, no keyring, no display.
mkdir -p "$work/home" "$work/common" "$work/user"
cd "$work"
bare=(env -i PATH=/usr/bin:/bin HOME="$work/user" RYX_HOME="$work/home" RYX_NO_KEYRING=1)

# The unit as systemd reads it, with its program path moved into ROOT.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=$prefix/|ExecStart=$root$prefix/|" "$unit" >"$work/unit/ryx-reader.service"
  systemd-analyze verify "$work/unit/ryx-reader.service" || fail "systemd-analyze verify found faults in the unit"
  echo "ok: systemd-analyze verify"
else
  echo "skip: no systemd-analyze to verify the unit"
fi

version=$("${bare[@]}" "$program" version)
[ "$version" = "1.0.0" ] || fail "version printed '$version'"
echo "ok: version $version"

"${bare[@]}" "$program" --common "$work/common" demo --speed 1000 >"$work/demo.out" 2>&1 ||
  { cat "$work/demo.out" >&2; fail "demo ended with an error"; }
journal="$work/common/RYX/signals.ryx"
[ -f "$journal" ] || fail "demo wrote no journal at $journal"
opens=$(grep -c $'\tkind=OPEN\t' "$journal" || true)
[ "$opens" -ge 2 ] || { cat "$journal" >&2; fail "demo journal holds $opens OPEN events, expected the two trades"; }
echo "ok: demo wrote $(wc -l <"$journal") journal lines"

# The unit's command line, with the program path inside ROOT and a free port.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | head -n 1)
[ -n "$exec_start" ] || fail "the unit has no ExecStart"
read -r -a command <<<"$exec_start"
[ "${command[0]}" = "$prefix/bin/ryx-reader" ] || fail "the unit starts ${command[0]}, not $prefix/bin/ryx-reader"
command[0]=$program
# Started directly (env execs the program), so the signal below reaches it,
# on a port nobody answered on a moment before (bash alone: the tree may sit
# in a bare system). Another program can take that port before the reader
# binds it: then the reader ends with the address in use, and starts again on
# another port.
url=""
for _ in $(seq 8); do
  port=""
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 30000))
    if ! (: <"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
  done
  [ -n "$port" ] || fail "no free port found"
  "${bare[@]}" "${command[@]}" --port "$port" >"$work/run.out" 2>&1 &
  reader_pid=$!
  # Until it prints its address or ends; 30 seconds at most.
  for _ in $(seq 300); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?t=[A-Za-z0-9_-]*' "$work/run.out" | head -n 1 || true)
    [ -n "$url" ] && break
    kill -0 "$reader_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] && break
  kill -0 "$reader_pid" 2>/dev/null && { cat "$work/run.out" >&2; fail "run printed no address within 30 seconds"; }
  wait "$reader_pid" || true
  reader_pid=""
  grep -q 'Address already in use' "$work/run.out" || { cat "$work/run.out" >&2; fail "run ended before serving"; }
  echo "note: port $port was taken before run bound it; starting again on another"
done
[ -n "$url" ] || { cat "$work/run.out" >&2; fail "run found its port taken 8 times"; }
token=${url##*t=}
base="http://127.0.0.1:$port"

page=$(curl -sf -H "x-ryx-token: $token" "$base/") || fail "the page did not load"
grep -qF "$marker" <<<"$page" || fail "the page served is not the installed one"
echo "ok: run serves the installed page"

checks=$(curl -sf -H "x-ryx-token: $token" "$base/api/doctor") || fail "the setup checks did not answer"
grep -q '"checks"' <<<"$checks" || fail "the setup checks answered: $checks"
if grep -q 'Telegram library' <<<"$checks"; then fail "the library did not load: $checks"; fi
echo "ok: run loads $private/libtdjson.so"

kill -TERM "$reader_pid"
status=0
wait "$reader_pid" || status=$?
reader_pid=""
[ "$status" -eq 0 ] || { cat "$work/run.out" >&2; fail "run ended with status $status on SIGTERM"; }
grep -q '^stopped' "$work/run.out" || fail "run did not report its stop"
echo "ok: run stops with status 0 on SIGTERM"
echo "installed tree works: $root$prefix"
