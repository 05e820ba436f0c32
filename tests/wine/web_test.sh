#!/usr/bin/env bash
# tapquill-web.exe under Wine, over loopback: the start-up line byte for byte (standard output
# a pipe, then a file), port 0, a port in use, the router's answers, the Host rule, the page,
# the refusals of a program request's body, and what the API answers for the failure of Wine's
# PC/SC stub (SCardEstablishContext gives SCARD_F_INTERNAL_ERROR). The test runs in a network
# namespace of its own, where nothing else listens, so that it can use fixed ports.
#
# Usage: web_test.sh WINE_RUN PREFIX TAPQUILL_WEB_EXE PAGE_HTML
set -euo pipefail

if [ -z "${TAPQUILL_WEB_TEST_NETNS:-}" ]; then
    exec env TAPQUILL_WEB_TEST_NETNS=1 unshare --net -- "$0" "$@"
fi
ip link set lo up

wine_run="$1"
prefix="$2"
exe="$3"
page="$4"
work="$(mktemp -d)"
pids=()

cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    "$wine_run" --prefix "$prefix" wineserver -w || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {
    if [ "$2" != "$3" ]; then
        echo "web test: $1: expected '$3', got '$2'" >&2
        failures=$((failures + 1))
    fi
}
fail() {
    echo "web test: $*" >&2
    exit 1
}

# A server of this prefix left by an earlier run would open its sockets in that run's network.
"$wine_run" --prefix "$prefix" wineserver -w

# start_service NAME PORT pipe|file: the service with NFC_PORT=PORT; its standard output is a
# pipe or a regular file, and ends up in $work/NAME.out, its standard error in $work/NAME.err.
start_service() {
    local name="$1" port="$2" out="$3"
    if [ "$out" = pipe ]; then
        NFC_PORT="$port" "$wine_run" --prefix "$prefix" "$exe" </dev/null \
            > >(cat >"$work/$name.out") 2>"$work/$name.err" &
    else
        NFC_PORT="$port" "$wine_run" --prefix "$prefix" "$exe" </dev/null \
            >"$work/$name.out" 2>"$work/$name.err" &
    fi
    service_pid=$!
    pids+=("$service_pid")
}

# Waits for the start-up line of service NAME (process PID) while it keeps running.
wait_for_line() {
    local name="$1" pid="$2" _
    for _ in $(seq 1200); do
        if [ -f "$work/$name.out" ] && [ "$(wc -l <"$work/$name.out")" -gt 0 ]; then
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || fail "$name ended before its start-up line: $(cat "$work/$name.err")"
        sleep 0.05
    done
    fail "no start-up line from $name"
}

# request CURL_ARGS... URL: one request on a new connection; sets status and leaves the headers
# in $work/headers and the body in $work/body. A failed exchange gives status 000.
request() {
    : >"$work/headers"
    : >"$work/body"
    status="$(curl -sS --max-time 30 -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@")" ||
        true
}
# The value of the first header NAME of the last answer ("" when it has none).
header() {
    tr -d '\r' <"$work/headers" | awk -v name="$1" -F': ' \
        'tolower($1) == tolower(name) { sub(/^[^:]*: /, ""); print; exit }'
}
header_count() {
    tr -d '\r' <"$work/headers" | awk -v name="$1" -F': ' 'tolower($1) == tolower(name)' | wc -l
}
body() { cat "$work/body"; }
# The bytes of standard input, control characters written out (\r, \n).
bytes() { od -An -c | tr -s ' \n' ' '; }

base=http://127.0.0.1:8080
plain="text/plain; charset=utf-8"
json="application/json"
pcsc_failure="PC/SC: An internal consistency check failed"

# 1. The start-up line arrives on a pipe while the service runs, with one line feed.
start_service main +0008080 pipe
main_pid=$service_pid
wait_for_line main "$main_pid"

# 2. The router: unserved paths and methods get empty bodies, with Allow on a 405.
while read -r method target want allow; do
    request -X "$method" "$base$target"
    check "$method $target: status" "$status" "$want"
    check "$method $target: Allow" "$(header Allow)" "${allow#-}"
    check "$method $target: body" "$(body)" ""
    check "$method $target: Content-Type count" "$(header_count Content-Type)" 0
done <<'CASES'
GET /index.html 404 -
GET /api 404 -
GET /api/status/ 404 -
POST /api/program/ 404 -
GET /api/read 405 POST
GET /api/program 405 POST
DELETE /api/read 405 POST
POST / 405 GET,HEAD
POST /api/status 405 GET,HEAD
PUT /?x=1 405 GET,HEAD
CASES

# 3. The page, byte for byte as the Linux build embeds it, and HEAD without a body.
request "$base/"
check "GET /: status" "$status" 200
check "GET /: Content-Type" "$(header Content-Type)" "text/html; charset=utf-8"
check "GET /: body against $page" "$(cmp "$work/body" "$page" 2>&1 || true)" ""
request --head "$base/"
check "HEAD /: status" "$status" 200
check "HEAD /: Content-Length" "$(header Content-Length)" "$(wc -c <"$page")"
# No body follows: the same connection carries the next request cleanly.
after_head="$(curl -sS --max-time 30 --head -o /dev/null "$base/" --next -o /dev/null \
    -w '%{http_code} %{num_connects}' "$base/api/status" || true)"
check "GET after HEAD / on the same connection: status and new connections" "$after_head" "200 0"

# 4. The Host rule.
forbidden="Forbidden: this service only answers requests addressed to 127.0.0.1 or localhost"
for host in evil.example evil.example:8080 localhost.evil.example '[::1]:8080' 127.0.0.2; do
    for target in /api/status /nowhere; do
        request -H "Host: $host" "$base$target"
        check "Host $host $target: status" "$status" 403
        check "Host $host $target: Content-Type" "$(header Content-Type)" "$plain"
        check "Host $host $target: body" "$(body)" "$forbidden"
    done
done
request -H "Host: LocalHost:8080" "$base/api/status"
check "Host LocalHost:8080: status" "$status" 200

# 5. The status and read answers for the stub's failure, with a query, and for HEAD.
status_answer="{\"state\":\"error\",\"message\":\"$pcsc_failure\"}"
for target in /api/status '/api/status?x=1'; do
    request "$base$target"
    check "GET $target: status" "$status" 200
    check "GET $target: Content-Type" "$(header Content-Type)" "$json"
    check "GET $target: body" "$(body)" "$status_answer"
done
request --head "$base/api/status"
check "HEAD /api/status: Content-Length" "$(header Content-Length)" "${#status_answer}"
request -X POST "$base/api/read"
check "POST /api/read: status" "$status" 422
check "POST /api/read: body" "$(body)" "{\"error\":\"$pcsc_failure\"}"

# 6. The program request's body: refused in order, before any reader work; a sound request
# reaches the reader and gets the stub's failure.
valid='{"text":"https://example.com"}'
printf '%s' "$valid" >"$work/valid"
printf '%s' "${valid}x" >"$work/trailing"
printf '%s' '{}' >"$work/empty-object"
printf '%s' '{"text":"   "}' >"$work/blank-text"
: >"$work/empty"
head -c 2097153 /dev/zero | tr '\0' ' ' >"$work/over-limit"
unsupported='Expected request with `Content-Type: application/json`'
while IFS='|' read -r name type file want answer_type answer; do
    request -X POST -H "Content-Type:${type:+ $type}" --data-binary "@$work/$file" \
        "$base/api/program"
    check "$name: status" "$status" "$want"
    check "$name: Content-Type" "$(header Content-Type)" "$answer_type"
    check "$name: body" "$(body)" "$answer"
done <<CASES
no content type||valid|415|$plain|$unsupported
text/plain|text/plain|valid|415|$plain|$unsupported
empty body|application/json|empty|400|$plain|Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0
trailing characters|application/json|trailing|400|$plain|Failed to parse the request body as JSON: trailing characters at line 1 column 31
empty object|application/json|empty-object|422|$plain|Failed to deserialize the JSON body into the target type: missing field \`text\` at line 1 column 2
one byte over the limit|application/json|over-limit|413|$plain|Failed to buffer the request body: length limit exceeded
blank text|application/json|blank-text|422|$json|{"error":"Enter a URL or some text first."}
sound request|application/json; charset=utf-8|valid|422|$json|{"error":"$pcsc_failure"}
CASES

# 7. A port in use: status 101, the system's own text after the address, nothing on stdout.
start_service taken 8080 pipe
taken_pid=$service_pid
taken_status=0
wait "$taken_pid" || taken_status=$?
check "port in use: exit status" "$taken_status" 101
check "port in use: standard output" "$(bytes <"$work/taken.out")" ""
taken_error="$(cat "$work/taken.err")"
[[ "$taken_error" =~ ^bind\ 127\.0\.0\.1:8080:\ [^[:space:]].*$ ]] ||
    check "port in use: standard error" "$taken_error" "bind 127.0.0.1:8080: <the system's text>"
check "port in use: lines on standard error" "$(wc -l <"$work/taken.err")" 1

# 8. Port 0 with standard output a file: the system picks the port, the line still says 0.
start_service zero 0 file
zero_pid=$service_pid
wait_for_line zero "$zero_pid"
check "port 0: start-up line" "$(bytes <"$work/zero.out")" \
    "$(printf 'Tapquill running on http://127.0.0.1:0\n' | bytes)"
chosen="$(ss -ltnH | awk '{print $4}' | sed -n 's/^127\.0\.0\.1://p' | grep -vx 8080 | head -n 1)"
[ -n "$chosen" ] || fail "port 0: no second listener on 127.0.0.1"
request "http://127.0.0.1:$chosen/api/status"
check "port 0: GET /api/status on port $chosen" "$status" 200
# Only the loopback address is bound, by either service: no other host can connect.
check "listeners on another address than 127.0.0.1" \
    "$(ss -ltnH | awk '{print $4}' | grep -v '^127\.0\.0\.1:' || true)" ""

# 1, continued: after all these requests the service has written its one line and nothing else.
check "start-up line" "$(bytes <"$work/main.out")" \
    "$(printf 'Tapquill running on http://127.0.0.1:8080\n' | bytes)"
check "standard error while serving" "$(cat "$work/main.err")" ""
kill -0 "$main_pid" 2>/dev/null || fail "the service ended while serving"

if [ "$failures" -gt 0 ]; then
    echo "web test: $failures checks failed" >&2
    exit 1
fi
echo "web test: all checks passed"
