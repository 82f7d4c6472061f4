#!/usr/bin/env bash
# A cache given to the real window rather than chosen in its dialog, on the X server in
# $DISPLAY with a window manager: `vistrel PATH` opens it at start; a second `vistrel OTHER`
# (from another folder, with a relative path) warns, hands OTHER over and ends, and the first
# window opens it and comes forward; a file dragged from another program and dropped on the
# window opens. A cache handed over while the window is inside one of its dialogs (the open and
# save dialogs, the folder browser, the box save all ends with, the About box, a warning, an
# error) waits: the window goes on with the cache it shows, what the dialog's command writes is
# that cache's, and the given one opens once the dialog is closed; a drop during a dialog
# changes nothing either (Qt refuses it). A folder tree dropped is searched and the user picks one of the caches found; a folder
# without any is said to be so. The count label is read back with OCR (tesseract) from
# screenshots. Leaves its screenshots in OUTPUT_DIR.
# Usage: open-given-cache.sh VISTREL DRAG_SOURCE SHARED_DIR OUTPUT_DIR
# Needs: openbox, xdotool, x11-utils, imagemagick, tesseract-ocr, xclip, python3.
set -euo pipefail
program=$(realpath "$1") drag_source=$(realpath "$2") shared=$3 output=$4
python=${PYTHON3:-/usr/bin/python3}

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

# Window pixels of the main window's controls (its client area is 516 x 353).
btn1=(494 24) row1=(100 71) btn2=(36 328) btn3=(107 328) btn4=(274 328)
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
# hand_over FILE: a later copy started with FILE (relative to the scratch folder) warns, hands
# FILE over and ends.
hand_over() {
    (cd "$work" && QT_QPA_PLATFORM=xcb exec "$program" "$1") >"$work/copy.log" 2>&1 &
    local copy=$! warning status
    warning=$(wait_window 'Warning' "$copy")
    [[ -n $warning ]] || fail "the later copy with $1 did not warn"
    focus_window "$warning"
    xdotool key Return
    wait "$copy" && status=0 || status=$?
    [[ $status == 0 ]] || fail "the later copy with $1 ended with $status"
}
# drop_on_main FILE...: drags FILE... from another program onto the list; prints what the drag
# source says the window did with them.
drop_on_main() {
    QT_QPA_PLATFORM=xcb "$drag_source" "$@" >"$work/drag.out" 2>"$work/drag.log" &
    local drag=$! source_window
    pids+=("$drag")
    source_window=$(wait_window 'Drag source' "$drag")
    [[ -n $source_window ]] || fail "the drag source did not appear"
    xdotool windowmove --sync "$source_window" 850 20 windowactivate --sync "$source_window"
    sleep 0.3
    xdotool mousemove --window "$source_window" 60 30 mousedown 1
    sleep 0.3
    for x in 450 350 250 150; do
        xdotool mousemove --window "$main" "$x" 120
        sleep 0.15
    done
    xdotool mouseup 1
    for _ in $(seq 50); do
        [[ -s $work/drag.out ]] && break
        sleep 0.1
    done
    cat "$work/drag.out"
}
# given_during NAME HOW TITLE [PID]: with the window inside the dialog titled TITLE (of process
# PID when given), moves the dialog off the count label, gives the Windows 2000 cache (41
# entries) by HOW ("hand-over" or "drop"), and checks that the window still shows the gallery.
# Leaves the dialog in $dialog, and in $after the count to show once it is closed: 41, but for a
# drop that Qt refused (it keeps drops away from a window behind a modal one), which leaves the
# gallery.
given_during() {
    dialog=$(wait_window "$3" "${4:-}")
    [[ -n $dialog ]] || fail "the dialog \"$3\" did not appear"
    xdotool windowmove --sync "$dialog" 0 400
    sleep 0.3
    after=41
    if [[ $2 == hand-over ]]; then
        hand_over "second/old cache.db"
    else
        local result
        result=$(drop_on_main "$work/second/old cache.db")
        echo "dropped during $1: the source says \"$result\""
        [[ $result == copy || $result == ignored ]] || fail "the drop during $1 was taken as \"$result\""
        [[ $result == copy ]] || after=9
    fi
    sleep 1
    shot "$1-$2-during" "$main"
    count=$(read_text "$count_label")
    [[ $count == *"count: 9" ]] || fail "$2 during $1: the window changed to \"$count\" inside the dialog"
    echo "$2 during $1: the window still shows the gallery ($count)"
}
# The gallery shown again, through a hand-over while idle.
show_gallery() {
    hand_over first/gallery.db
    wait_count "$main" gallery-again 9
}
sha() { sha256sum "$1" | cut -d' ' -f1; }
# The gallery's pictures by their lower-case names, as the independent reading has them.
"$python" - "$shared/fixtures/real/expected.jsonl" >"$work/gallery.sha" <<'EOF'
import json, sys
for line in open(sys.argv[1]):
    cache = json.loads(line)
    if cache["file"] == "kalinkata-ultimix-1.db":
        for entry in cache["entries"]:
            if entry["present"]:
                print(entry["sha256"] + "  " + entry["name"].lower())
EOF
# check_gallery_saved FOLDER: save all wrote the gallery's 8 pictures there, as the gallery holds them.
check_gallery_saved() {
    (cd "$1" && sha256sum --quiet -c "$work/gallery.sha") || fail "$1 does not hold the gallery's pictures"
    [[ $(find "$1" -type f | wc -l) == 8 ]] || fail "$1 holds other files: $(ls "$1")"
    echo "save all wrote the gallery's 8 pictures into $1"
}

say "given during a dialog: it waits until the dialog is closed"
# The dialogs are moved below the window, where they leave the count label in sight.
xdotool windowmove --sync "$main" 250 0
mkdir -p "$work/during"
: >"$work/during/broken.db" # 0 bytes: no cache at all
for how in hand-over drop; do
    show_gallery
    click "$main" "${btn1[@]}"
    given_during open-dialog "$how" 'Open Thumbs\.db'
    focus_window "$dialog"
    xdotool key Escape
    wait_count "$main" "open-dialog-$how-after" "$after"

    show_gallery
    click "$main" "${row1[@]}"
    click "$main" "${btn3[@]}"
    given_during save-dialog "$how" 'Save thumbnail as'
    type_path "$dialog" "$work/during/selected-$how.jpg"
    wait_count "$main" "save-dialog-$how-after" "$after"
    [[ $(sha "$work/during/selected-$how.jpg") == $(grep -m1 ' input_file_024.gif$' "$work/gallery.sha" | cut -d' ' -f1) ]] ||
        fail "save selected wrote other bytes than the gallery's first picture"
    echo "save selected wrote the gallery's first picture"

    show_gallery
    mkdir "$work/during/all-$how" "$work/during/summary-$how"
    click "$main" "${btn2[@]}"
    given_during folder-browser "$how" 'Select a folder to save thumb\.db images'
    type_path "$dialog" "$work/during/all-$how"
    summary=$(wait_window 'A Free Vistrel' "$app")
    [[ -n $summary ]] || fail "save all said nothing"
    focus_window "$summary"
    xdotool key Return
    wait_count "$main" "folder-browser-$how-after" "$after"
    check_gallery_saved "$work/during/all-$how"

    show_gallery
    click "$main" "${btn2[@]}"
    browser=$(wait_window 'Select a folder to save thumb\.db images' "$app")
    [[ -n $browser ]] || fail "the folder browser did not appear"
    type_path "$browser" "$work/during/summary-$how"
    given_during summary "$how" 'A Free Vistrel' "$app"
    focus_window "$dialog"
    xdotool key Return
    wait_count "$main" "summary-$how-after" "$after"
    check_gallery_saved "$work/during/summary-$how"

    show_gallery
    click "$main" "${btn4[@]}"
    given_during about "$how" 'About Vistrel 1\.0'
    focus_window "$dialog"
    xdotool key Escape
    wait_count "$main" "about-$how-after" "$after"

    show_gallery
    click "$main" "${btn3[@]}" # no row is selected after an open
    given_during warning "$how" 'Warning' "$app"
    focus_window "$dialog"
    xdotool key Return
    wait_count "$main" "warning-$how-after" "$after"

    show_gallery
    click "$main" "${btn1[@]}"
    open_dialog=$(wait_window 'Open Thumbs\.db' "$app")
    [[ -n $open_dialog ]] || fail "the open dialog did not appear"
    type_path "$open_dialog" "$work/during/broken.db"
    given_during error "$how" 'A Free Vistrel' "$app"
    focus_window "$dialog"
    xdotool key Return
    wait_count "$main" "error-$how-after" "$after"
done

say "a folder tree dropped: the caches below it are listed, and the one picked opens"
mkdir -p "$work/tree/a/deeper" "$work/tree/b"
cp "$shared/fixtures/real/kalinkata-ultimix-1.db" "$work/tree/a/deeper/Thumbs.db"
cp "$shared/fixtures/real/greenscar-oldcode-2.db" "$work/tree/b/thumbs.db"
show_gallery
result=$(drop_on_main "$work/tree")
[[ $result == copy ]] || fail "the folder drop was not taken: the source says \"$result\""
picker=$(wait_window 'Thumbnail caches found - A Free Vistrel' "$app")
[[ -n $picker ]] || fail "no list of the caches found"
shot found-caches "$picker"
listed=$(convert "$last_shot" -resize 300% -colorspace Gray "$work/ocr.png" && tesseract "$work/ocr.png" - 2>/dev/null | tr -s ' \n' ' ')
[[ $listed == *deeper* && $listed == *41* ]] || fail "the list does not show both caches: $listed"
# The second row is tree/b/thumbs.db, of 41 entries.
focus_window "$picker"
xdotool key Down Return
wait_gone 'Thumbnail caches found - A Free Vistrel'
wait_count "$main" picked-from-the-tree 41

say "a folder without a cache, dropped"
mkdir -p "$work/nothing/here"
result=$(drop_on_main "$work/nothing")
[[ $result == copy ]] || fail "the folder drop was not taken: the source says \"$result\""
warning=$(wait_window 'Warning' "$app")
[[ -n $warning ]] || fail "nothing was said of a folder without a cache"
shot nothing-found "$warning"
# One block of text (--psm 6), read line by line in order; the layout analysis otherwise
# sometimes takes the second line first. The path reads badly at this size, and with it a short
# word beside it now and then ("any", "for"): the words that say what was looked for are checked.
said=$(convert "$last_shot" -resize 300% -colorspace Gray "$work/ocr.png" && tesseract "$work/ocr.png" - --psm 6 2>/dev/null | tr -s ' \n' ' ')
[[ $said == *"No thumbnail cache in"* && $said == *"below it"* && $said == *"thumbs.db"* ]] ||
    fail "the warning says: $said"
echo "said: $said"
focus_window "$warning"
xdotool key Return
wait_gone 'Warning'

! grep -q 'AddressSanitizer\|runtime error' "$work/app.log" || fail "the sanitizers reported a fault"

say "exit"
xdotool mousemove --window "$main" 345 328 click 1
wait "$app" && status=0 || status=$?
[[ $status == 0 ]] || fail "the program ended with $status"
echo "all steps passed; screenshots in $output"
