#!/usr/bin/env bash
# Measures the idle cost of the tapquill window (not a test): with a tag resting on the virtual
# reader and nothing changing, counts the frames drawn and the CPU time used over SECONDS, and
# prints the resident memory. Run through the virtual reader:
#   scripts/virtual-reader --profile ntag213 -- tests/desktop/measure_idle.sh TAPQUILL [SECONDS]
set -euo pipefail

bin="$1"
seconds="${2:-10}"
# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
trap window_cleanup EXIT
start_xvfb

frame_log="$work/frames.log"
NFC_READER="${VIRTUAL_READER_NAME:-}" TAPQUILL_FRAME_LOG="$frame_log" "$bin" </dev/null >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
window_pid=$pid
wait_frame "tag present"
wait_for "the window did not settle" window_sleeps

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
frames_before="$(grep -c '^frame ' "$frame_log")"
ticks_before="$(ticks)"
sleep "$seconds"
frames_after="$(grep -c '^frame ' "$frame_log")"
ticks_after="$(ticks)"
rss="$(awk '/^VmRSS/ {print $2, $3}' "/proc/$pid/status")"
threads="$(awk '/^Threads/ {print $2}' "/proc/$pid/status")"

cpu_ms=$(( (ticks_after - ticks_before) * 1000 / hz ))
echo "idle ${seconds}s: frames=$((frames_after - frames_before)) cpu=${cpu_ms}ms" \
    "($(awk -v c="$cpu_ms" -v s="$seconds" 'BEGIN {printf "%.2f", c / (s * 10)}')% of one core)" \
    "rss=$rss threads=$threads frames_at_start=$frames_before"
