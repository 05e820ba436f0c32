#!/usr/bin/env bash
# Load benchmark of tapquill-web on loopback with wrk (4 threads, 64 connections):
#   1. GET / against nginx serving the same bytes as a static file (goal: >= 1.0x nginx);
#   2. GET /api/status on a cached virtual tag against one bare PC/SC poll's rate from
#      reader_bench, taken before and after the load (goal: >= 0.95x), through
#      scripts/virtual-reader;
#   3. resident memory of the service idle and after the load.
# Usage: bench/web-load.sh [BUILD_DIR] (default build/release, configured with the release
# preset when missing). Needs root for the virtual reader; sends traffic to 127.0.0.1 only.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
duration="${WEB_LOAD_DURATION:-10s}"
wrk_args=(-t4 -c64 -d"$duration")

# Inner part, run by the virtual reader harness: the status endpoint on a cached tag.
if [ "${1:-}" = "--inner-status" ]; then
    build="$2"
    work="$3"
    port="$4"
    # One bare poll's time is taken before and after the load and averaged, so that a change
    # of the machine's load during the run weighs on both sides alike.
    bare_poll() {
        "$build/bench/reader_bench" --benchmark_filter='^bare_poll_sequence' \
            --benchmark_min_time=2 --benchmark_format=csv >"$1" 2>/dev/null
    }
    bare_poll "$work/bare-poll-before.csv"
    NFC_PORT="$port" "$build/src/bin/tapquill-web/tapquill-web" >"$work/status-service.out" &
    service=$!
    trap 'kill "$service" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        grep -q "Tapquill running" "$work/status-service.out" && break
        sleep 0.05
    done
    # The first poll reads the tag; every later one answers from the cache.
    curl -sf "http://127.0.0.1:$port/api/status" | grep -q '"state":"card"' ||
        { echo "web-load: no card in the status" >&2; exit 1; }
    wrk "${wrk_args[@]}" "http://127.0.0.1:$port/api/status" >"$work/wrk-status.txt"
    kill "$service"
    wait "$service" 2>/dev/null || true
    trap - EXIT
    # Real time per poll: the wall-clock rate is what a client of the service sees.
    bare_poll "$work/bare-poll-after.csv"
    exit 0
fi

build="${1:-$repo/build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset release -S "$repo" >/dev/null
fi
cmake --build "$build" --target tapquill-web reader_bench virtual-tag -j8 >/dev/null
command -v wrk >/dev/null && command -v nginx >/dev/null ||
    { echo "web-load: needs wrk and nginx (scripts/install-deps bench)" >&2; exit 2; }

work="$(mktemp -d)"
service=""
nginx_pid=""
cleanup() {
    [ -z "$service" ] || kill "$service" 2>/dev/null || true
    [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
rate() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# 1. The page, and the same bytes from nginx.
web_port="$(free_port)"
PCSCLITE_CSOCK_NAME="$work/no-pcscd" NFC_PORT="$web_port" \
    "$build/src/bin/tapquill-web/tapquill-web" >"$work/service.out" &
service=$!
for _ in $(seq 100); do
    grep -q "Tapquill running" "$work/service.out" && break
    sleep 0.05
done
mkdir -p "$work/www"
chmod 755 "$work" "$work/www"  # nginx workers run as an unprivileged user
curl -sf "http://127.0.0.1:$web_port/" -o "$work/www/index.html"
chmod 644 "$work/www/index.html"
rss_idle="$(rss_kib "$service")"

nginx_port="$(free_port)"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    types { text/html html; }
    default_type text/html;
    charset utf-8;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        index index.html;
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$nginx_port/" -o /dev/null && break
    sleep 0.05
done
curl -sf "http://127.0.0.1:$nginx_port/" -o "$work/nginx-page.html" || true
cmp -s "$work/www/index.html" "$work/nginx-page.html" ||
    { echo "web-load: nginx does not serve the same bytes" >&2; cat "$work/nginx-error.log" >&2; exit 1; }

wrk "${wrk_args[@]}" "http://127.0.0.1:$web_port/" >"$work/wrk-page.txt"
wrk "${wrk_args[@]}" "http://127.0.0.1:$nginx_port/" >"$work/wrk-nginx.txt"
rss_loaded="$(rss_kib "$service")"
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=""

# 2. The status endpoint on a cached virtual tag, and one bare poll's rate.
status_port="$(free_port)"
"$repo/scripts/virtual-reader" --virtual-tag "$build/tools/virtual-tag/virtual-tag" \
    --profile ntag213 -- "$0" --inner-status "$build" "$work" "$status_port"
bare_ns="$(awk -F, '/bare_poll_sequence/ {gsub(/"/, "", $3)} /bare_poll_sequence/ && $3 > 0 {sum += $3; n++}
    END {if (n) printf "%.4f", sum / n}' "$work/bare-poll-before.csv" "$work/bare-poll-after.csv")"
bare_unit="$(awk -F, '/bare_poll_sequence/ {gsub(/"/, "", $5); print $5; exit}' \
    "$work/bare-poll-after.csv")"

page="$(rate "$work/wrk-page.txt")"
nginx="$(rate "$work/wrk-nginx.txt")"
status="$(rate "$work/wrk-status.txt")"
python3 - "$page" "$nginx" "$status" "$bare_ns" "$bare_unit" "$rss_idle" "$rss_loaded" \
    "$(stat -c %s "$work/www/index.html")" <<'PY'
import sys
page, nginx, status, bare, unit, idle, loaded, size = sys.argv[1:]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]
bare_rate = 1.0 / (float(bare) * scale)
print(f"GET / ({size} bytes): tapquill-web {float(page):.0f} req/s, nginx {float(nginx):.0f} req/s,"
      f" ratio {float(page) / float(nginx):.2f} (goal >= 1.0)")
print(f"GET /api/status, cached virtual tag: {float(status):.0f} req/s; one bare poll"
      f" {float(bare):.1f} {unit} = {bare_rate:.0f}/s; ratio {float(status) / bare_rate:.2f}"
      f" (goal >= 0.95)")
print(f"resident memory: idle {int(idle) / 1024:.1f} MiB, after the page load"
      f" {int(loaded) / 1024:.1f} MiB")
PY
