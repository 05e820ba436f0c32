# Helpers of the window tests, sourced by tests/desktop/window_test.sh (Linux) and
# tests/wine/window_test.sh (the Windows build under Wine): a private Xvfb, the
# program's window found among its process's windows, the frame log the program
# writes when TAPQUILL_FRAME_LOG names a file (one line per drawn frame, and
# "idle after frame N" whenever the window has drawn everything and sleeps until
# the next event), and screenshots. Sourcing it makes `work` (a scratch directory)
# and `pids` (the processes that window_cleanup ends, last started first); the test
# sets `frame_log` and `window_pid` for the window now open.
# shellcheck shell=bash

work="$(mktemp -d)"
pids=()
frame_log=""
window_pid=""
window_id=""

window_cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}

fail() {
    echo "window test: $*" >&2
    if [ -n "$frame_log" ] && [ -f "$frame_log" ]; then
        echo "--- last lines of $(basename "$frame_log")" >&2
        tail -n 5 "$frame_log" >&2
    fi
    if [ -s "$work/tapquill.out" ]; then
        echo "--- tapquill output" >&2
        tail -n 20 "$work/tapquill.out" >&2
    fi
    exit 1
}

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
start_xvfb() {
    mkfifo "$work/display"
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    pids+=($!)
    local display=""
    read -r -t "$WAIT_LIMIT" display <"$work/display" || true
    [ -n "$display" ] || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
    export DISPLAY=":$display"
}

# Sets window_id to the window titled Tapquill among the windows of process PID. xdotool
# matches any one condition unless told --all, and a process may own several windows (Wine
# gives each a 1 x 1 "Default IME" window and GLFW a hidden helper).
titled_window() {
    window_id="$(xdotool search --all --onlyvisible --pid "$1" --name '^Tapquill$' \
        2>/dev/null | head -n 1 || true)"
    [ -n "$window_id" ]
}

# Waits for the window's first frame in frame_log, then for its window among those of PID.
find_window() {
    wait_for "tapquill drew no frame" grep -qs '^frame ' "$frame_log"
    wait_for "no window titled Tapquill appeared" titled_window "$1"
}

# Fails unless the window's inner size is WIDTH x HEIGHT.
expect_size() {
    local geometry
    geometry="$(xwininfo -id "$window_id")"
    grep -q "Width: $1\$" <<<"$geometry" || fail "window width is not $1: $geometry"
    grep -q "Height: $2\$" <<<"$geometry" || fail "window height is not $2: $geometry"
}

frames() { grep -c '^frame ' "$frame_log" 2>/dev/null || true; }

last_frame_shows() {
    awk '/^frame / { line = $0 } END { print line }' "$frame_log" 2>/dev/null | grep -qF -- "$1"
}

window_sleeps() { tail -n 1 "$frame_log" 2>/dev/null | grep -q '^idle '; }

# Waits until the latest frame's line contains TEXT.
wait_frame() {
    wait_for "no frame shows: $1" last_frame_shows "$1"
}

# Fails if the window, once asleep, draws any frame over SECONDS while nothing changes, or
# logs going to sleep again without one: the span is watched, nothing is waited for.
expect_idle() {
    local seconds="$1" before after lines
    wait_for "the window did not settle" window_sleeps
    before="$(frames)"
    lines="$(wc -l <"$frame_log")"
    sleep "$seconds"
    after="$(frames)"
    [ "$before" -eq "$after" ] || fail "an idle window drew $((after - before)) frames in ${seconds} s"
    [ "$(wc -l <"$frame_log")" -eq "$lines" ] || fail "an idle window logged sleeps without frames"
}

# Saves the window as SHOT_DIR/NAME.png (shots is set by the test) once it has settled after
# what the test waited for: it sleeps with its last frame in the X server (the swap waits for
# the server).
shot() {
    wait_for "the window did not settle before screenshot $1" window_sleeps
    import -window "$window_id" "$shots/$1.png" || fail "screenshot $1 failed"
}

# The bounding box "W H X Y" of the pixels of exactly COLOUR in IMAGE.
colour_box() {
    convert "$1" -fill black +opaque "$2" -format '%@\n' info: | tr 'x+' '  '
}

click() {
    xdotool mousemove --window "$window_id" "$1" "$2" click 1
}

# Clicks into the input field at X Y and waits until it has the keyboard, so that keys sent
# next are edits of the field (keys that come in the same frame as the click can be lost).
click_field() {
    wait_frame "field=idle"
    click "$1" "$2"
    wait_frame "field=active"
}
