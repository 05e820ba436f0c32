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
work="$(mktemp -d)"
pids=()

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "window test: $*" >&2
    if [ -f "$log" ]; then
        echo "--- last lines of $(basename "$log")" >&2
        tail -n 5 "$log" >&2
    fi
    if [ -s "$work/tapquill.out" ]; then
        echo "--- tapquill output" >&2
        tail -n 20 "$work/tapquill.out" >&2
    fi
    exit 1
}

: "${VIRTUAL_TAG:?run me through scripts/virtual-reader}"

log=""  # the frame log of the window now open
window_pid=""
window_id=""

# Polls until COMMAND holds. The limit is only a last guard against a hang: every wait is for
# a state of the window or the server, so a slow machine only makes it longer.
WAIT_LIMIT=60
wait_for() {
    local what="$1"
    shift
    local deadline=$((SECONDS + WAIT_LIMIT))
    until "$@"; do
        if [ -n "$window_pid" ] && ! kill -0 "$window_pid" 2>/dev/null; then
            fail "tapquill ended while waiting: $what"
        fi
        [ "$SECONDS" -lt "$deadline" ] || fail "$what"
        sleep 0.05
    done
}

# Xvfb picks a free display itself, so parallel tests never collide, and names it once it
# accepts clients. Without -noreset it would reset whenever its last client leaves (each
# xdotool or import run), dropping any client that is still connecting, such as the window.
mkfifo "$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
pids+=($!)
display=""
read -r -t "$WAIT_LIMIT" display <"$work/display" || true
[ -n "$display" ] || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
export DISPLAY=":$display"

# The frame log is this program's diagnostic: one line per drawn frame, and "idle" whenever
# the window has drawn everything and sleeps until the next event.
start_window() {
    env NFC_READER="$VIRTUAL_READER_NAME" TAPQUILL_FRAME_LOG="$log" "$@" "$bin" \
        </dev/null >"$work/tapquill.out" 2>&1 &
    pids+=($!)
    window_pid=$!
    # The window, its title and its pid property exist before the first frame is drawn.
    wait_for "tapquill drew no frame" grep -qs '^frame ' "$log"
    window_id="$(xdotool search --pid "$window_pid" --name '^Tapquill$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window_id" ] || fail "no window titled Tapquill appeared"
}

stop_window() {
    kill -TERM "$window_pid"
    wait "$window_pid" 2>/dev/null || true
    window_pid=""
}

frames() { grep -c '^frame ' "$log" 2>/dev/null || true; }

last_frame_shows() {
    awk '/^frame / { line = $0 } END { print line }' "$log" 2>/dev/null | grep -qF -- "$1"
}

window_sleeps() { tail -n 1 "$log" 2>/dev/null | grep -q '^idle '; }

# Waits until the latest frame's line contains TEXT.
wait_frame() {
    wait_for "no frame shows: $1" last_frame_shows "$1"
}

# A screenshot of the window once it has settled after what the test waited for: it sleeps
# with its last frame in the X server (the swap waits for the server).
shot() {
    wait_for "the window did not settle before screenshot $1" window_sleeps
    import -window "$window_id" "$shots/$1.png" || fail "screenshot $1 failed"
}

# The bounding box "W H X Y" of the pixels of exactly COLOUR in IMAGE.
colour_box() {
    convert "$1" -fill black +opaque "$2" -format '%@\n' info: | tr 'x+' '  '
}

# How many pixels of exactly COLOUR IMAGE has from row Y down.
colour_pixels_below() {
    local image="$1" colour="$2" y="$3"
    local height
    height="$(identify -format '%h' "$image")"
    convert "$image" -crop "10000x$((height - y))+0+$y" +repage -fill black +opaque "$colour" \
        -fill white -opaque "$colour" -format '%[fx:int(mean*w*h+0.5)]' info:
}

click() {
    xdotool mousemove --window "$window_id" "$1" "$2" click 1
}

# Clicks into the input field and waits until it has the keyboard, so that keys sent next are
# edits of the field (keys that come in the same frame as the click can be lost).
click_field() {
    wait_frame "field=idle"
    click 40 "$button_y"
    wait_frame "field=active"
}

log="$work/frames.log"
start_window

wait_frame "status=$VIRTUAL_READER_NAME — tag present"
# 1. Title, size, class and minimum size (all set before the first frame).
geometry="$(xwininfo -id "$window_id")"
grep -q 'Width: 560' <<<"$geometry" || fail "window width is not 560: $geometry"
grep -q 'Height: 390' <<<"$geometry" || fail "window height is not 390: $geometry"
xprop -id "$window_id" WM_CLASS | grep -qF '"tapquill", "tapquill"' || fail "WM_CLASS is not tapquill"
xprop -id "$window_id" WM_NORMAL_HINTS | grep -q 'minimum size: 420 by 320' ||
    fail "minimum size is not 420 x 320"

shot 01-tag-present

# 2. No frames while nothing changes (the reader keeps polling underneath): three seconds of a
# sleeping window are watched, nothing is waited for.
wait_for "the window did not settle" window_sleeps
before="$(frames)"
sleep 3
after="$(frames)"
[ "$before" -eq "$after" ] || fail "an idle window drew $((after - before)) frames"

# 3. Type a link and press Program; the tag holds the record and the line is green.
read -r bw bh bx by < <(colour_box "$shots/01-tag-present.png" '#3B82F6')
[ "$bw" -ge 100 ] || fail "no blue Program button in the first screenshot ($bw x $bh)"
button_y=$((by + bh / 2))
click_field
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
click_field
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
click_field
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
log="$work/light.log"
start_window GTK_THEME=Adwaita
wait_frame "— tag present"
shot 07-light
read -r lw lh _ _ < <(colour_box "$shots/07-light.png" '#2563EB')
[ "$lw" -ge 100 ] || fail "no light-blue Program button in the light look ($lw x $lh)"

echo "window test: all checks passed"
