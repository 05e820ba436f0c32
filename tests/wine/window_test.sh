#!/usr/bin/env bash
# tapquill.exe under Wine on Xvfb: the window titled Tapquill at 560 x 390 among the process's
# windows, the status line for Wine's PC/SC stub (SCARD_F_INTERNAL_ERROR), no frames while
# nothing changes with the pointer resting on the window (Wine then runs a mouse-tracking
# timer), typing into the field, and the em dash, ellipsis and check mark drawn with glyphs
# of the program's own fonts, the machine's files out of its sight. Screenshots go to SHOT_DIR.
#
# Usage: window_test.sh WINE_RUN PREFIX TAPQUILL_EXE SHOT_DIR
set -euo pipefail

wine_run="$1"
prefix="$2"
exe="$3"
shots="$4"
mkdir -p "$shots"
rm -f "$shots"/*.png
# shellcheck source=../desktop/window_lib.sh
. "$(dirname "$0")/../desktop/window_lib.sh"

# The program first, then the prefix's server with its helper processes, then their display.
wine_cleanup() {
    if [ -n "$window_pid" ]; then
        kill -TERM "$window_pid" 2>/dev/null || true
        wait "$window_pid" 2>/dev/null || true
    fi
    "$wine_run" --prefix "$prefix" wineserver -w || true
    window_cleanup
}
trap wine_cleanup EXIT

start_xvfb
# A server of this prefix keeps the display it was started with: wait until one left by an
# earlier run has ended, so that this run's program starts a server on this display.
"$wine_run" --prefix "$prefix" wineserver -w

# As on a Windows PC: the program runs from drive C: and sees nothing of this machine's files
# (Wine shows them as drive Z:), so that it draws only with fonts of its own. The first command
# makes the prefix if there is none; it complains of a working directory that Wine cannot see.
"$wine_run" --prefix "$prefix" cmd /c exit 2>/dev/null
rm -f "$prefix/dosdevices/z:"
program_dir="$prefix/drive_c/tapquill-test"
rm -rf "$program_dir"
mkdir -p "$program_dir"
cp "$exe" "$program_dir/tapquill.exe"

frame_log="$program_dir/frames.log"
(cd "$program_dir" && exec env 'TAPQUILL_FRAME_LOG=C:\tapquill-test\frames.log' \
    "$wine_run" --prefix "$prefix" 'C:\tapquill-test\tapquill.exe' \
    </dev/null >"$work/tapquill.out" 2>&1) &
window_pid=$!
pids+=("$window_pid")
find_window "$window_pid"

# 1. The status Wine's stub leads to, in a window of the right size, the only one so titled.
wait_frame "status=PC/SC: An internal consistency check failed"
expect_size 560 390
titled="$(xdotool search --all --pid "$window_pid" --name '^Tapquill$' | wc -l)"
[ "$titled" -eq 1 ] || fail "$titled windows of the process are titled Tapquill"

# 2. Idle with the pointer on the window, away from every widget.
xdotool mousemove --window "$window_id" 280 330
shot 01-idle
expect_idle 3

# 3. Typing into the field; the typed characters are those the status and result lines use.
read -r fw fh fx fy < <(colour_box "$shots/01-idle.png" '#1D2F49')
[ "$fw" -ge 100 ] || fail "no input field in the first screenshot ($fw x $fh)"
click_field $((fx + fw / 2)) $((fy + fh / 2))
xdotool type --delay 20 'https://example.com/tapquill'
wait_frame "input=https://example.com/tapquill"
# xdotool binds a character without a key to a spare key code and unbinds it right after the
# key's release, while Wine looks the character up only when the program translates the key
# message: a short delay loses characters.
xdotool type --delay 200 ' — … ✔'
wait_frame "input=https://example.com/tapquill — … ✔"
shot 02-typed

# 4. Idle again with the field focused.
expect_idle 2

# 5. Each of the three has a glyph of its own: alone in the field, it does not look like the
# snowman U+2603, which no font range of the program holds, so that it gets the mark of a
# missing glyph.
field_digest() {
    convert "$1" -crop "${fw}x${fh}+${fx}+${fy}" +repage rgb:- | md5sum
}
type_alone() {
    xdotool key ctrl+a BackSpace
    wait_frame $'input=\t'
    xdotool type --delay 200 "$1"
    wait_frame "input=$1"$'\t'
    shot "$2"
}
type_alone '☃' 03-missing-glyph
missing="$(field_digest "$shots/03-missing-glyph.png")"
for glyph in '— U+2014 em dash' '… U+2026 ellipsis' '✔ U+2714 check mark'; do
    read -r character code name <<<"$glyph"
    type_alone "$character" "03-$code"
    [ "$(field_digest "$shots/03-$code.png")" != "$missing" ] ||
        fail "the $name ($code) is drawn as the mark of a missing glyph"
done

echo "window test: all checks passed"
