#!/usr/bin/env bash
# Starts the window program on a private X server (Xvfb), waits for its main window
# "Vistrel 1.0", checks that its client area is 516 x 353 and saves a PNG of it.
# Then opens the About box with the about button, saves a PNG of it beside the first
# (name-about.png), checks its size and closes it with its "Ok" button.
# With a CACHE, the window opens it as from a file manager (`vistrel CACHE`) and the PNG shows
# it listed, its first row chosen (`make screenshot` makes the README's picture so).
# Usage: scripts/screenshot.sh [path/to/vistrel] [output.png] [CACHE]   (prints the PNGs' paths)
# Needs: xvfb, x11-utils (xwininfo), imagemagick (import), xdotool.
set -euo pipefail

program=${1:-build/bin/vistrel}
output=${2:-$(mktemp --suffix=.png /tmp/vistrel-screenshot-XXXXXX)}
cache=${3:-}
expected_width=516
expected_height=353

[[ -x $program ]] || { echo "no program at $program" >&2; exit 2; }

work=$(mktemp -d)
cleanup() {
    [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display and tell us which one.
# -noreset: by default the server restarts whenever its last client leaves, and a program
# that connects during the restart fails.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# Its own runtime folder: a copy of the program already running elsewhere must not take this one
# for a second copy.
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$program" ${cache:+"$cache"} >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Vistrel 1\.0$' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $window ]]; then
    echo "the window \"Vistrel 1.0\" did not appear" >&2
    cat "$work/app.log" >&2
    exit 1
fi
sleep 0.5 # let the first paint finish

if [[ -n $cache ]]; then
    sleep 1.5 # the cache is read and the list painted
    # The middle of the list's first row, in window pixels: chosen, as a user would.
    xdotool mousemove --window "$window" 100 71 click 1
    xdotool mousemove --window "$window" 100 200
    sleep 0.5
fi

geometry=$(xwininfo -id "$window")
width=$(awk '/^ *Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^ *Height:/ {print $2}' <<<"$geometry")
import -window "$window" "$output"
echo "$output"
if [[ $width != "$expected_width" || $height != "$expected_height" ]]; then
    echo "client area is ${width}x${height}, expected ${expected_width}x${expected_height}" >&2
    exit 1
fi
[[ -z $cache ]] || exit 0

wait_for_about() { # prints the About box's window, if it appears
    for _ in $(seq 50); do
        xdotool search --all --onlyvisible --name '^About Vistrel 1\.0$' 2>/dev/null | head -n1 && return
        sleep 0.1
    done
}
# The middle of the about button (btn4) and of the About box's "Ok", in window pixels.
xdotool mousemove --window "$window" 267 324 click 1
about=$(wait_for_about)
[[ -n $about ]] || { echo "the About box did not open" >&2; exit 1; }
sleep 0.3
about_output=${output%.png}-about.png
import -window "$about" "$about_output"
echo "$about_output"
about_geometry=$(xwininfo -id "$about")
about_size="$(awk '/^ *Width:/ {print $2}' <<<"$about_geometry")x$(awk '/^ *Height:/ {print $2}' <<<"$about_geometry")"
[[ $about_size == 186x211 ]] || { echo "the About box is $about_size, expected 186x211" >&2; exit 1; }
xdotool mousemove --window "$about" 92 190 click 1
for _ in $(seq 50); do
    [[ -z $(xdotool search --all --onlyvisible --name '^About Vistrel 1\.0$' 2>/dev/null) ]] && exit 0
    sleep 0.1
done
echo "the About box did not close on Ok" >&2
exit 1
