#!/usr/bin/env bash
# The real tapquill window under Xvfb against the virtual reader (run through
# scripts/virtual-reader --profile ntag213): title, size and class; programming
# a typed link with the button and a text with Enter; Read filling the field;
# no frames while nothing changes; the light look. Screenshots go to SHOT_DIR.
#
# Usage: window_test.sh TAPQUILL_BINARY SHOT_DIR
set -euo pipefail

bin="$1"
shots="$2"
mkdir -p "$shots"
rm -f "$shots"/*.png
# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
trap window_cleanup EXIT

: "${VIRTUAL_TAG:?run me through scripts/virtual-reader}"

start_xvfb

# Opens the window with the frame log named by frame_log; ARGS go before the program (env).
start_window() {
    env NFC_READER="$VIRTUAL_READER_NAME" TAPQUILL_FRAME_LOG="$frame_log" "$@" "$bin" \
        </dev/null >"$work/tapquill.out" 2>&1 &
    pids+=($!)
    window_pid=$!
    find_window "$window_pid"
}

stop_window() {
    kill -TERM "$window_pid"
    wait "$window_pid" 2>/dev/null || true
    window_pid=""
}

# How many pixels of exactly COLOUR IMAGE has from row Y down.
colour_pixels_below() {
    local image="$1" colour="$2" y="$3"
    local height
    height="$(identify -format '%h' "$image")"
    convert "$image" -crop "10000x$((height - y))+0+$y" +repage -fill black +opaque "$colour" \
        -fill white -opaque "$colour" -format '%[fx:int(mean*w*h+0.5)]' info:
}

frame_log="$work/frames.log"
start_window

wait_frame "status=$VIRTUAL_READER_NAME — tag present"
# 1. Title, size, class and minimum size (all set before the first frame).
expect_size 560 390
xprop -id "$window_id" WM_CLASS | grep -qF '"tapquill", "tapquill"' || fail "WM_CLASS is not tapquill"
xprop -id "$window_id" WM_NORMAL_HINTS | grep -q 'minimum size: 420 by 320' ||
    fail "minimum size is not 420 x 320"

shot 01-tag-present

# 2. No frames while nothing changes (the reader keeps polling underneath).
expect_idle 3

# 3. Type a link and press Program; the tag holds the record and the line is green.
read -r bw bh bx by < <(colour_box "$shots/01-tag-present.png" '#3B82F6')
[ "$bw" -ge 100 ] || fail "no blue Program button in the first screenshot ($bw x $bh)"
button_y=$((by + bh / 2))
click_field 40 "$button_y"
xdotool type --delay 20 'https://example.com/tapquill'
wait_frame "input=https://example.com/tapquill"
shot 02-link-typed
click $((bx + bw / 2)) "$button_y"
wait_frame "result=✔ Wrote URL: https://example.com/tapquill ("
shot 03-link-written
dump="$("$VIRTUAL_TAG" ctl dump)"
# URI record, prefix 04 ("https://") and "example.com/tapquill"
record='D101155504'"$(printf 'example.com/tapquill' | od -An -tx1 | tr -d ' \n')"
grep -qi "$record" <<<"$dump" || fail "the tag does not hold the link record: $dump"
green="$(colour_pixels_below "$shots/03-link-written.png" '#22C55E' $((by + bh)))"
[ "$green" -ge 20 ] || fail "no green result line below the input row ($green pixels)"

# 4. Another content on the tag, then Read: the field takes the tag's text.
"$VIRTUAL_TAG" ctl poke 4 031FD1011B5402656E48656C6C6F20E0B8AAE0B8A7E0B8B1E0B8AAE0B894E0B8B5FE0000 >/dev/null
click_field 40 "$button_y"
xdotool key ctrl+a BackSpace
wait_frame $'input=\t'
click $((bx - 8 - 40)) "$button_y"
wait_frame "input=Hello สวัสดี"
last_frame_shows "result=✔ Read " || fail "no read result line"
shot 04-read-into-field
# The raw-memory section opens under its header (just above the input row) and closes again.
click 100 $((by - 28))
wait_frame $'raw=open'
shot 04b-raw-memory-open
click 100 $((by - 28))
wait_frame $'raw=closed'
shot 04c-raw-memory-closed
cmp -s "$shots/04-read-into-field.png" "$shots/04b-raw-memory-open.png" &&
    fail "clicking the raw-memory header changed nothing"

# 5. Enter in the field programs what it holds.
click_field 40 "$button_y"
xdotool key ctrl+a BackSpace
xdotool type --delay 20 'Enter works'
xdotool key Return
wait_frame "result=✔ Wrote Text: Enter works ("
dump="$("$VIRTUAL_TAG" ctl dump)"
grep -qi "$(printf 'Enter works' | od -An -tx1 | tr -d ' \n')" <<<"$dump" ||
    fail "Enter did not write the text"
shot 05-enter-written

# 6. The tag taken away.
"$VIRTUAL_TAG" ctl remove >/dev/null
wait_frame "status=$VIRTUAL_READER_NAME — place a tag on the reader"
shot 06-no-tag
"$VIRTUAL_TAG" ctl insert >/dev/null
wait_frame "— tag present"
stop_window

# 7. The light look: its own blue on the Program button.
frame_log="$work/light.log"
start_window GTK_THEME=Adwaita
wait_frame "— tag present"
shot 07-light
read -r lw lh _ _ < <(colour_box "$shots/07-light.png" '#2563EB')
[ "$lw" -ge 100 ] || fail "no light-blue Program button in the light look ($lw x $lh)"

echo "window test: all checks passed"
