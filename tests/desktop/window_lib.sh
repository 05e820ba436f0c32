# Helpers of the window tests, sourced by tests/desktop/window_test.sh (Linux) and
# tests/wine/window_test.sh (the Windows build under Wine): a private Xvfb, the
# program's window found among its process's windows, the frame log the program
# writes when TAPQUILL_FRAME_LOG names a file (one line per drawn frame), and
# screenshots. Sourcing it makes `work` (a scratch directory) and `pids` (the
# processes that window_cleanup ends, last started first).
# shellcheck shell=bash

work="$(mktemp -d)"
pids=()
frame_log=""  # the log that fail shows the end of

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
        echo "--- last frames" >&2
        tail -n 5 "$frame_log" >&2
    fi
    exit 1
}

# Xvfb picks a free display itself, so parallel tests never collide.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    local _
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work/display")"
}

# Sets window_id to the window titled Tapquill among the windows of process PID. xdotool
# matches any one condition unless told --all, and a process may own several windows (Wine
# gives each a 1 x 1 "Default IME" window and GLFW a hidden helper).
find_window() {
    local pid="$1" _
    window_id=""
    for _ in $(seq 200); do
        window_id="$(xdotool search --all --onlyvisible --pid "$pid" --name '^Tapquill$' \
            2>/dev/null | head -n 1 || true)"
        [ -n "$window_id" ] && return 0
        sleep 0.05
    done
    fail "no window titled Tapquill appeared"
}

# Fails unless the window's inner size is WIDTH x HEIGHT.
expect_size() {
    local geometry
    geometry="$(xwininfo -id "$window_id")"
    grep -q "Width: $1\$" <<<"$geometry" || fail "window width is not $1: $geometry"
    grep -q "Height: $2\$" <<<"$geometry" || fail "window height is not $2: $geometry"
}

frames() { grep -c '^frame ' "$1" 2>/dev/null || echo 0; }

# Waits until the latest frame's line contains TEXT.
wait_frame() {
    local log="$1" text="$2" _
    for _ in $(seq 200); do
        if tail -n 1 "$log" 2>/dev/null | grep -qF -- "$text"; then
            return 0
        fi
        sleep 0.05
    done
    fail "no frame shows: $text"
}

# Fails if the window draws any frame over SECONDS while nothing changes.
expect_idle() {
    local log="$1" seconds="$2" before after
    before="$(frames "$log")"
    sleep "$seconds"
    after="$(frames "$log")"
    [ "$before" -eq "$after" ] || fail "an idle window drew $((after - before)) frames in ${seconds} s"
}

# Saves the window as SHOT_DIR/NAME.png (shots is set by the test).
shot() {
    sleep 0.3
    import -window "$window_id" "$shots/$1.png" || fail "screenshot $1 failed"
}

# The bounding box "W H X Y" of the pixels of exactly COLOUR in IMAGE.
colour_box() {
    convert "$1" -fill black +opaque "$2" -format '%@\n' info: | tr 'x+' '  '
}

click() {
    xdotool mousemove --window "$window_id" "$1" "$2" click 1
    sleep 0.2
}
