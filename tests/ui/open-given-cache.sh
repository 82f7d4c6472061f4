#!/usr/bin/env bash
# A cache given to the real window rather than chosen in its dialog, on the X server in
# $DISPLAY with a window manager: `vistrel PATH` opens it at start; a second `vistrel OTHER`
# (from another folder, with a relative path) warns, hands OTHER over and ends, and the first
# window opens it and comes forward; a file dragged from another program and dropped on the
# window opens. The count label is read back with OCR (tesseract) from screenshots.
# Leaves its screenshots in OUTPUT_DIR.
# Usage: open-given-cache.sh VISTREL DRAG_SOURCE SHARED_DIR OUTPUT_DIR
# Needs: openbox, xdotool, x11-utils, imagemagick, tesseract-ocr.
set -euo pipefail
program=$(realpath "$1") drag_source=$(realpath "$2") shared=$3 output=$4

# shellcheck source-path=SCRIPTDIR source=x-session.sh
source "$(dirname "$0")/x-session.sh"

wait_count() { # wait_count WINDOW NAME N: until the count label reads N, with a screenshot
    local count=""
    for _ in $(seq 20); do
        shot "$2" "$1"
        count=$(read_text "$count_label")
        [[ $count == *"count: $3" ]] && { echo "count label: $count"; return; }
        rm -f "$last_shot"
        step=$((step - 1))
        sleep 0.3
    done
    fail "the count label reads \"$count\", expected \"Thumbnails count: $3\""
}

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/first" "$work/second" "$work/dropped"
# 9 entries under another name than thumbs.db; 41 Windows 2000 ones; 13, one with a Cyrillic name.
cp "$shared/fixtures/real/kalinkata-ultimix-1.db" "$work/first/gallery.db"
cp "$shared/fixtures/real/greenscar-oldcode-2.db" "$work/second/old cache.db"
cp "$shared/fixtures/real/anly2-eltech-1.db" "$work/dropped/Thumbs.db"

say "vistrel first/gallery.db"
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$program" first/gallery.db) >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
main=$(wait_window 'Vistrel 1\.0' "$app")
[[ -n $main ]] || fail "the main window did not appear"
wait_count "$main" started-with-path 9
[[ -z $(find_window 'A Free Vistrel') ]] || fail "an error box came up"

say "a second copy: vistrel \"old cache.db\" from another folder"
# Another window covers the first, so that coming forward shows.
QT_QPA_PLATFORM=xcb "$drag_source" "$work/dropped/Thumbs.db" >"$work/cover.log" 2>&1 &
cover=$!
pids+=("$cover")
cover_window=$(wait_window 'Drag source' "$cover")
[[ -n $cover_window ]] || fail "the covering window did not appear"
xdotool windowmove --sync "$cover_window" 300 250 windowactivate --sync "$cover_window"
(cd "$work/second" && QT_QPA_PLATFORM=xcb exec "$program" "old cache.db") >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
warning=$(wait_window 'Warning' "$second")
[[ -n $warning ]] || fail "the second copy did not warn"
shot second-copy-warns "$warning"
[[ -z $(find_window 'Vistrel 1\.0' "$second") ]] || fail "the second copy showed a main window"
focus_window "$warning"
xdotool key Return
wait "$second" && second_status=0 || second_status=$?
[[ $second_status == 0 ]] || fail "the second copy ended with $second_status"
wait_count "$main" handed-over 41
active=$(xdotool getactivewindow)
[[ $active == "$main" ]] || fail "the first window did not come forward (active: $active, main: $main)"
echo "the first copy opened the handed-over cache and came forward"
kill "$cover"
wait "$cover" 2>/dev/null || true

say "a file dropped from another program"
QT_QPA_PLATFORM=xcb "$drag_source" "$work/dropped/Thumbs.db" >"$work/drag.out" 2>"$work/drag.log" &
drag=$!
pids+=("$drag")
source_window=$(wait_window 'Drag source' "$drag")
[[ -n $source_window ]] || fail "the drag source did not appear"
# Beside the main window, which the window manager centred on the 1024 x 768 screen.
xdotool windowmove --sync "$source_window" 20 20 windowactivate --sync "$source_window"
sleep 0.3
xdotool mousemove --window "$source_window" 60 30 mousedown 1
sleep 0.3
# Over the list, in steps, so that the target sees the drag enter and move.
for x in 100 200 300 400 450; do
    xdotool mousemove --window "$main" "$x" 120
    sleep 0.15
done
xdotool mouseup 1
for _ in $(seq 50); do
    [[ -s $work/drag.out ]] && break
    sleep 0.1
done
result=$(cat "$work/drag.out")
[[ $result == copy ]] || fail "the drop was not taken: the source says \"$result\""
wait_count "$main" dropped 13
echo "dropped: the source says \"$result\""

say "exit"
xdotool mousemove --window "$main" 345 328 click 1
wait "$app" && status=0 || status=$?
[[ $status == 0 ]] || fail "the program ended with $status"
echo "all steps passed; screenshots in $output"
