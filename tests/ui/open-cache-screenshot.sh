#!/usr/bin/env bash
# Opens a cache in the real window the way a user does: the "..." button, the path typed
# into the real file dialog, Enter. Then saves a PNG of the window with the list filled.
# Runs on the X server in $DISPLAY (run-on-xvfb.sh gives a private one).
# Usage: open-cache-screenshot.sh path/to/vistrel CACHE.db OUTPUT.png
# Needs: xdotool, x11-utils (xwininfo), imagemagick (import).
set -euo pipefail
program=$1
cache=$2
output=$3

work=$(mktemp -d)
cleanup() {
    [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/folder"
cp "$cache" "$work/folder/Thumbs.db"

wait_for() { # prints the first visible window with this exact title, if one appears
    for _ in $(seq 100); do
        xdotool search --all --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 && return
        kill -0 "$app_pid" 2>/dev/null || return
        sleep 0.1
    done
}

QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(wait_for 'Vistrel 1\.0')
[[ -n $window ]] || { echo "the main window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 0.5

# The middle of btn1 ("..."), in window pixels.
xdotool mousemove --window "$window" 494 24 click 1
dialog=$(wait_for 'Open Thumbs\.db')
[[ -n $dialog ]] || { echo "the file-open dialog did not appear" >&2; exit 1; }
sleep 0.3
# Typed keys go to the focused window, as they would from a keyboard. The name field has the
# focus with "Thumbs.db" in it: the whole path replaces it. On a loaded machine a dialog that has
# only just appeared may miss the first keys, and Enter then opens a name it cannot find (a
# message box says so, which the next Enter closes): the path is typed again while the dialog
# stays open, as a user would.
for attempt in 1 2 3 4; do
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool key ctrl+a
    xdotool type --delay 5 "$work/folder/Thumbs.db"
    xdotool key Return
    for _ in $(seq 50); do
        [[ -z $(xdotool search --all --onlyvisible --name '^Open Thumbs\.db$' 2>/dev/null) ]] && break 2
        sleep 0.1
    done
    echo "the file-open dialog is still open after attempt $attempt: typing the path again" >&2
done
[[ -z $(xdotool search --all --onlyvisible --name '^Open Thumbs\.db$' 2>/dev/null) ]] ||
    { echo "the file-open dialog did not close" >&2; exit 1; }
sleep 1 # the cache is read and the list painted
kill -0 "$app_pid" 2>/dev/null || { echo "the program ended" >&2; cat "$work/app.log" >&2; exit 1; }
import -window "$window" "$output"
echo "$output"

# Window pixels: a row near the top of the list, then the stretch check box.
xdotool mousemove --window "$window" 100 110 click 1
sleep 0.2
xdotool key Down Down Down
xdotool mousemove --window "$window" 244 262 click 1
sleep 0.5
moved=${output%.png}-moved.png
import -window "$window" "$moved"
echo "$moved"
