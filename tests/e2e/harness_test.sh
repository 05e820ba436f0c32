#!/usr/bin/env bash
# Checks of scripts/virtual-reader: COMMAND's exit status comes back, nothing
# is left running, the system's /run/pcscd is untouched, instances run side by
# side, a signal stops everything, and no standard input is needed.
set -uo pipefail
harness="$1"
vtag="$2"
run() { "$harness" --virtual-tag "$vtag" "$@" </dev/null; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Every process of these benches inherits this mark in its environment.
export HARNESS_TEST_MARK="harness-test-$$-$RANDOM"
leftovers() {
    local file pid
    for file in /proc/[0-9]*/environ; do
        pid="${file#/proc/}"
        pid="${pid%/environ}"
        if [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ]; then
            continue
        fi
        if grep -q -s -a "HARNESS_TEST_MARK=$HARNESS_TEST_MARK" "$file"; then
            echo "$pid $(cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ')"
        fi
    done
}
system_pcscd_before="$(ls -la /run/pcscd 2>/dev/null || true)"
leftovers_before="$(leftovers)"

run --profile ntag213 -- sh -c 'exit 7'
[ $? -eq 7 ] || fail "exit status of COMMAND not passed on"

out="$(run --profile ultralight -- sh -c '"$VIRTUAL_TAG" scan')"
case "$out" in
    *"Virtual PCD 00 00: card ATR 3B 8F 80 01"*) ;;
    *) fail "reader 0 does not show the card: $out" ;;
esac

out="$(run --no-pcscd -- sh -c '"$VIRTUAL_TAG" scan; echo "rc=$? no=$VIRTUAL_READER_NO_PCSCD"' 2>&1)"
case "$out" in
    *"rc=1 no=1"*) ;;
    *) fail "--no-pcscd still reaches a PC/SC service: $out" ;;
esac

# Four at once, each with its own ports and pcscd.
pids=()
for i in 1 2 3 4; do
    run --profile ntag215 --second-reader -- sh -c \
        '"$VIRTUAL_TAG" ctl insert >/dev/null && "$VIRTUAL_TAG" scan | grep -c card' \
        >"${TMPDIR:-/tmp}/vr-harness-$$-$i" 2>&1 &
    pids+=($!)
done
for i in 1 2 3 4; do
    wait "${pids[$((i - 1))]}" || fail "parallel instance $i failed: $(cat "${TMPDIR:-/tmp}/vr-harness-$$-$i")"
    rm -f "${TMPDIR:-/tmp}/vr-harness-$$-$i"
done

# A signal to the harness ends the command and the bench. It is sent once the command runs:
# before that the bench has no traps yet to stop everything in order.
started="${TMPDIR:-/tmp}/vr-harness-$$-started"
rm -f "$started"
"$harness" --virtual-tag "$vtag" --profile ntag213 -- sh -c 'touch "$1"; exec sleep 60' sh \
    "$started" </dev/null &
victim=$!
deadline=$((SECONDS + 60))
until [ -e "$started" ] || [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$victim" 2>/dev/null; do
    sleep 0.05
done
[ -e "$started" ] || fail "the bench for the signal check did not start"
rm -f "$started"
kill -TERM "$victim"
wait "$victim"
[ $? -ne 0 ] || fail "TERM did not end the bench with a failure status"

# The kernel ends every process of a PID namespace before its first one is reaped, so nothing
# may be left once the harness has returned.
[ "$(leftovers)" = "$leftovers_before" ] || fail "processes left behind: $(leftovers)"
[ "$(ls -la /run/pcscd 2>/dev/null || true)" = "$system_pcscd_before" ] ||
    fail "the system's /run/pcscd changed"

[ $failures -eq 0 ] && echo "harness checks passed"
exit $((failures > 0))
