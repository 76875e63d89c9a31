#!/usr/bin/env bash
# Requests per second of the reader's web server (the real `ryx-reader run`,
# without Telegram) against nginx, side by side in one run, both on 127.0.0.1
# with one connection per request:
#   - a small static asset (web/static/index.html), from the reader and from
#     nginx (one worker, keep-alive off) serving the same file;
#   - /api/state from the reader (with the token header).
# Prints each figure and the ratios to nginx.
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

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRYX_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j 8 --target ryx-reader >/dev/null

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

rate() {  # url [header]
  local out
  if [ $# -gt 1 ]; then
    out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" -H "$2" "$1")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1")
  fi
  if echo "$out" | grep -q 'Non-2xx'; then echo "web_bench: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/^Requests\/sec:/{printf "%d", $2}'
}

# Alternate the servers over a few rounds and keep each one's best run, so
# that load from elsewhere on the machine hits both alike.
best() { if [ "$2" -gt "$1" ]; then echo "$2"; else echo "$1"; fi; }
static_ours=0 static_nginx=0 state_ours=0
for _ in $(seq "$rounds"); do
  static_ours=$(best "$static_ours" "$(rate "http://127.0.0.1:$ours/static/index.html")")
  static_nginx=$(best "$static_nginx" "$(rate "http://127.0.0.1:$nginx_port/static/index.html")")
  state_ours=$(best "$state_ours" "$(rate "http://127.0.0.1:$ours/api/state" "X-Ryx-Token: $token")")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "wrk: $threads threads, $connections connections, ${seconds}s per run, best of $rounds alternating rounds, one request per connection"
echo "static asset ($(wc -c <"$work/static/index.html") bytes): ryx $static_ours req/s, nginx $static_nginx req/s, ratio $(ratio "$static_ours" "$static_nginx")"
echo "/api/state:           ryx $state_ours req/s, ratio to nginx static $(ratio "$state_ours" "$static_nginx")"
