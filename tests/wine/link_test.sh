#!/usr/bin/env bash
# A link opened by the desktop program's opener under Wine: ShellExecuteW hands the address to
# Wine's browser launcher, which starts the build machine's xdg-open; a stand-in xdg-open first
# on PATH records what it got. The address must arrive as one argument with the same
# characters (UTF-8 outside ASCII included), and none of its shell syntax may run.
#
# Usage: link_test.sh WINE_RUN PREFIX OPEN_LINK_EXE
set -euo pipefail

wine_run="$1"
prefix="$2"
probe="$3"
work="$(mktemp -d)"
cleanup() {
    "$wine_run" --prefix "$prefix" wineserver -w || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "link test: $*" >&2
    exit 1
}

mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s' "\$#" >"$work/count.part"
for argument; do printf '%s' "\$argument"; done >"$work/argument"
mv "$work/count.part" "$work/count"
EOF
chmod +x "$work/bin/xdg-open"

# Only characters that a URL may hold as they are: Wine's launcher writes others (a space, a
# brace, a backquote) in %-form, as a browser would. A shell would still act on $(...), ; and &.
address='https://example.com/tapquill?x=1&y=$(touch+pwned);touch+pwned;'"'"'#b'$'\xC3\xBC''cher'$'\xE2\x80\x94'
printf '%s' "$address" >"$work/address"

status=0
(cd "$work" && PATH="$work/bin:$PATH" "$wine_run" --prefix "$prefix" "$probe" "Z:$work/address") ||
    status=$?
[ "$status" -eq 0 ] || fail "the opener reported a failure (exit status $status)"

for _ in $(seq 600); do
    [ -f "$work/count" ] && break
    sleep 0.05
done
[ -f "$work/count" ] || fail "xdg-open was not started"
[ "$(cat "$work/count")" = 1 ] || fail "xdg-open got $(cat "$work/count") arguments"
cmp -s "$work/argument" "$work/address" ||
    fail "xdg-open got '$(cat "$work/argument")' instead of '$address'"
[ ! -e "$work/pwned" ] || fail "a shell ran part of the address"

echo "link test: all checks passed"
