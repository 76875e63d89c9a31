#!/usr/bin/env bash
# Requests per second of the reader's web server (the real `ryx-reader run`,
# without Telegram) against nginx, side by side in one run, both on 127.0.0.1
# with one connection per request:
#   - a small static asset (web/static/index.html), from the reader and from
#     nginx (one worker, keep-alive off) serving the same file;
#   - /api/state from the reader (with the token header).
# Prints each figure and the ratios to nginx, in requests per second and in
# the server process's CPU time per request (less disturbed by other load on
# the machine; the ratio is nginx's time over ours, so higher is better here too).
#
#   bench/web_bench.sh [build folder] [seconds per run] [connections] [rounds]
#
# Installs wrk and nginx (Debian packages) when they are missing. Not part of
# the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
seconds=${2:-5}
connections=${3:-32}
rounds=${4:-3}
threads=2

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
if ((${#need[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "web_bench: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  had_nginx_pid=$([ -f /run/nginx.pid ] && echo yes || echo no)
  $SUDO apt-get install -y --no-install-recommends "${need[@]}" >/dev/null ||
    { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y --no-install-recommends "${need[@]}" >/dev/null; }
  # Where the package's own service was started by the installation, stop it again.
  if [ "$had_nginx_pid" = no ] && [ -f /run/nginx.pid ]; then $SUDO /usr/sbin/nginx -s stop || true; fi
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# A folder with a program and no build files (a copy of an older build) is measured as it is.
if [ -f "$build/build.ninja" ] || [ ! -x "$build/ryx-reader" ]; then
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRYX_BENCH=OFF >/dev/null
  cmake --build "$build" -j 3 --target ryx-reader >/dev/null
fi

work=$(mktemp -d)
server_pid=""
nginx_started=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$nginx_started" ] && "$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The same small asset for both servers; nginx's worker may run as another user.
mkdir -p "$work/static" "$work/nginx/logs" "$work/common"
cp web/static/index.html "$work/static/index.html"
chmod -R a+rX "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
ours=$(free_port)
# No Telegram library: the reader serves its page and state while it reports the missing library.
RYX_TDJSON=/nonexistent/libtdjson.so "$build/ryx-reader" --home "$work/home" --common "$work/common" \
  --port "$ours" --no-browser run >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '/?t=' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
token=$(sed -n 's|.*/?t=\([A-Za-z0-9_-]*\).*|\1|p' "$work/server.out" | head -1)
[ -n "$token" ] || { echo "web_bench: the reader did not start" >&2; cat "$work/server.out" >&2; exit 1; }

nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    location /static/ { alias $work/static/; }
  }
}
EOF
"$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf"
nginx_started=yes
sleep 0.3

nginx_worker=$(pgrep -P "$(cat "$work/nginx/nginx.pid")" | head -1)
tick=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user and system time of a process

# One run: "requests/s CPU-microseconds-per-request" of the server process pid.
rate() {  # url pid [header]
  local out before after
  before=$(cpu_ticks "$2")
  if [ $# -gt 2 ]; then
    out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" -H "$3" "$1")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1")
  fi
  after=$(cpu_ticks "$2")
  if echo "$out" | grep -q 'Non-2xx'; then echo "web_bench: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk -v ticks=$((after - before)) -v tick="$tick" \
    '/ requests in / { n = $1 } /^Requests\/sec:/ { r = $2 } END { printf "%d %.1f", r, ticks * 1e6 / tick / n }'
}

# Alternate the servers over a few rounds and keep each one's best run (the
# most requests per second, the least CPU per request), so that load from
# elsewhere on the machine hits both alike.
best() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
  printf "%d %.1f", (y[1] > x[1] ? y[1] : x[1]), (x[2] == 0 || (y[2] > 0 && y[2] < x[2]) ? y[2] : x[2]) }'; }
static_ours="0 0" static_nginx="0 0" state_ours="0 0"
for _ in $(seq "$rounds"); do
  static_ours=$(best "$static_ours" "$(rate "http://127.0.0.1:$ours/static/index.html" "$server_pid")")
  static_nginx=$(best "$static_nginx" "$(rate "http://127.0.0.1:$nginx_port/static/index.html" "$nginx_worker")")
  state_ours=$(best "$state_ours" "$(rate "http://127.0.0.1:$ours/api/state" "$server_pid" "X-Ryx-Token: $token")")
done

rps() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "wrk: $threads threads, $connections connections, ${seconds}s per run, best of $rounds alternating rounds, one request per connection"
echo "static asset ($(wc -c <"$work/static/index.html") bytes): ryx $(rps "$static_ours") req/s, nginx $(rps "$static_nginx") req/s, ratio $(ratio "$(rps "$static_ours")" "$(rps "$static_nginx")") (goal 0.70)"
echo "/api/state:           ryx $(rps "$state_ours") req/s, ratio to nginx static $(ratio "$(rps "$state_ours")" "$(rps "$static_nginx")") (goal 0.60)"
echo "server CPU per request: static ryx $(cpu "$static_ours") us, nginx $(cpu "$static_nginx") us, ratio $(ratio "$(cpu "$static_nginx")" "$(cpu "$static_ours")"); /api/state ryx $(cpu "$state_ours") us"
