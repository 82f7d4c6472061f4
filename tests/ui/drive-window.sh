#!/usr/bin/env bash
# Drives the real window program the way a user does, on the X server in $DISPLAY with a
# window manager, through the real dialogs only (xdotool types and clicks): opens a cache
# kept under another name, moves through the list with the keyboard, saves the selected
# thumbnail as .jpg, .bmp and .png, saves all into an empty folder and again into the same
# one, opens a Windows 2000 cache and saves from it, an Explorer cache, a deleted thumbnail,
# an index of Explorer's caches (its buckets joined) and a name with a right-to-left override,
# reads rows' tool tips, clears, shows the About box and tries to resize it, starts a second
# copy (and, as root, one as another user, without adding an account) and exits. What the
# window shows is read back from screenshots with OCR (tesseract), what a dialog offers through
# the clipboard (xclip), and every picture written is judged by programs that are not ours.
# Leaves its screenshots in OUTPUT_DIR.
# Usage: drive-window.sh VISTREL DECODED_PICTURES CHECK_IN_VIEWERS SHARED_DIR OUTPUT_DIR
# Needs: openbox, xdotool, x11-utils, imagemagick, tesseract-ocr, xclip, python3.
set -euo pipefail
program=$1 decoded_pictures=$2 check_in_viewers=$3 shared=$4 output=$5
# Debian's python3 carries Pillow; one earlier on PATH (pyenv, venv) may not.
python=${PYTHON3:-/usr/bin/python3}

# shellcheck source-path=SCRIPTDIR source=x-session.sh
source "$(dirname "$0")/x-session.sh"
chmod 755 "$work"
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
sha() { sha256sum "$1" | cut -d' ' -f1; }
# through_dialog X Y TITLE PATH: presses the main window's button at X,Y, types PATH into the
# dialog titled TITLE (a pattern) and waits for the dialog to close.
through_dialog() {
    click "$main" "$1" "$2"
    local dialog
    dialog=$(wait_window "$3")
    [[ -n $dialog ]] || fail "the dialog \"$3\" did not appear"
    type_path "$dialog" "$4"
    wait_gone "$3"
}
# Opens a cache through the "..." button and the Open dialog.
open_in_dialog() {
    through_dialog "${btn1[@]}" 'Open Thumbs\.db' "$1"
    sleep 1
}
# save_selected_twice FOLDER OFFERED: saves the selected row into FOLDER as typed.jpg, then under
# the name the dialog offers, which must be OFFERED.
save_selected_twice() {
    local name
    for name in typed.jpg offered; do
        click "$main" "${btn3[@]}"
        dialog=$(wait_window 'Save thumbnail as')
        [[ -n $dialog ]] || fail "the save dialog did not appear"
        offered=$(field_text "$dialog")
        [[ $offered == "$2" ]] || fail "the save dialog offered \"$offered\", expected \"$2\""
        [[ $name == offered ]] && name=$offered
        type_path "$dialog" "$1/$name"
        wait_gone 'Save thumbnail as'
        sleep 0.5
    done
}
# save_all_into FOLDER [SHOT]: save all through the folder browser; SHOT names a screenshot of
# what it says when done.
save_all_into() {
    through_dialog "${btn2[@]}" 'Select a folder to save thumb\.db images' "$1"
    done_box=$(wait_window 'A Free Vistrel')
    [[ -n $done_box ]] || fail "save all said nothing"
    [[ -z ${2:-} ]] || shot "$2" "$done_box"
    focus_window "$done_box"
    xdotool key Return
    wait_gone 'A Free Vistrel'
}

# row_tip NAME: clicks the list's first row, hovers it and reads its tool tip by OCR into `tip`;
# NAME names the screenshot of the whole screen. Only the tip is read: the part of the screen in
# its colour (Qt's tool tips are light yellow, #FFFFDC), text and all.
row_tip() {
    # Clicked first: Qt shows tool tips in the active window only. A tip may take a while on a
    # busy machine, and a move of the pointer asks for it again: up to 8 s, a pixel at a time.
    click "$main" "${row1[@]}"
    step=$((step + 1))
    last_shot=$(printf '%s/%02d-%s.png' "$output" "$step" "$1")
    local box="" attempt
    for attempt in $(seq 8); do
        xdotool mousemove_relative -- $((attempt % 2 ? 1 : -1)) 0
        sleep 1
        import -window root "$last_shot"
        box=$(convert "$last_shot" -fuzz 2% -fill black +opaque 'srgb(255,255,220)' -trim -format '%wx%h%X%Y' info:)
        [[ ${box%%x*} -gt 20 ]] && break
    done
    echo "screenshot: $last_shot"
    convert "$last_shot" -crop "$box" +repage -resize 300% -colorspace Gray -normalize "$work/ocr.png"
    tip=$(tesseract "$work/ocr.png" - 2>/dev/null | tr -s ' \n' ' ')
    # Away from the list, so that the tip is gone before the next step.
    xdotool mousemove --window "$main" 300 10
    sleep 0.5
}
# ocr_box: the text of the last screenshot (a message box), read by OCR.
ocr_box() {
    convert "$last_shot" -resize 300% -colorspace Gray "$work/ocr.png"
    tesseract "$work/ocr.png" - 2>/dev/null | tr -s ' \n' ' '
}

# Window pixels of the main window's controls (its client area is 516 x 353).
btn1=(494 24)   # "..."
row1=(100 71)   # the list's first row
btn2=(36 328)   # save all
btn3=(107 328)  # save selected
btn6=(178 328)  # clear
btn4=(274 328)  # about
btn5=(345 328)  # exit
preview_box="129x107+384+243"

# Every copy runs from one place that any user may read, so that copies of other users are
# copies of the same program (the guard tells programs apart by their path).
mkdir "$work/bin"
cp "$program" "$work/bin/vistrel"
program=$work/bin/vistrel

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/in" "$work/all" "$work/old" "$work/selected"
# A cache under another name than thumbs.db: 9 entries, one without its stream, names such
# as "input_file_024.gif" and "SmallSpyGlassWithTransperancy_17x18.png".
cp "$shared/fixtures/real/kalinkata-ultimix-1.db" "$work/in/gallery.db"
# Windows 2000: 41 table-less four-component JPEGs.
cp "$shared/fixtures/real/greenscar-oldcode-2.db" "$work/old/old.db"

say "start"
QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
main=$(wait_window 'Vistrel 1\.0' "$app")
[[ -n $main ]] || fail "the main window did not appear"
shot start "$main"

say "open a cache kept as gallery.db"
click "$main" "${btn1[@]}"
dialog=$(wait_window 'Open Thumbs\.db')
[[ -n $dialog ]] || fail "the file-open dialog did not appear"
shot open-dialog "$dialog"
type_path "$dialog" "$work/in/gallery.db"
wait_gone 'Open Thumbs\.db'
sleep 1
[[ -z $(find_window 'A Free Vistrel') ]] || fail "opening gallery.db showed an error"
shot opened "$main"
count=$(read_text "$count_label")
[[ $count == *"count: 9"* ]] || fail "the count label reads \"$count\", expected \"Thumbnails count: 9\""
echo "count label: $count"

say "a row's tool tip tells its whole name and the catalog's date"
row_tip name-and-date-tooltip
# input_file_024.gif: FILETIME 129252320560000000, as the independent reading has it. OCR reads
# the underscore before 024 as a space at times, and ".gif" as anything.
[[ $tip == *"input_file"?"024"* && $tip == *"2010-08-02 14:14:16 UTC"* ]] ||
    fail "the first row's tool tip gives no name and date: $tip"
echo "tool tip: $tip"

say "move through the list with the keyboard"
click "$main" "${row1[@]}"
shot first-row "$main"
first_preview=$(convert "$last_shot" -crop "$preview_box" +repage ppm:- | sha256sum)
xdotool key Down Down
sleep 0.5
shot third-row "$main"
third_preview=$(convert "$last_shot" -crop "$preview_box" +repage ppm:- | sha256sum)
[[ $first_preview != "$third_preview" ]] || fail "the preview did not follow the keyboard"

say "save the selected thumbnail as .jpg, .bmp and .png"
# The third row is input_file_048.gif, a stored JPEG: offered as input_file_048.jpg.
for extension in jpg bmp png; do
    click "$main" "${btn3[@]}"
    dialog=$(wait_window 'Save thumbnail as')
    [[ -n $dialog ]] || fail "the save dialog did not appear"
    offered=$(field_text "$dialog")
    [[ $offered == input_file_048.jpg ]] || fail "the save dialog offered \"$offered\""
    [[ $extension != jpg ]] || shot save-dialog "$dialog"
    type_path "$dialog" "$work/selected/selected.$extension"
    wait_gone 'Save thumbnail as'
    sleep 0.5
    [[ -s $work/selected/selected.$extension ]] || fail "selected.$extension was not written"
done
echo "offered name: $offered"

say "save all into an empty folder"
click "$main" "${btn2[@]}"
browser=$(wait_window 'Select a folder to save thumb\.db images')
[[ -n $browser ]] || fail "the folder browser did not appear"
shot folder-browser "$browser"
prompt=$(convert "$last_shot" -resize 300% -colorspace Gray "$work/ocr.png" && tesseract "$work/ocr.png" - 2>/dev/null | tr -s ' \n' ' ')
[[ $prompt == *"Saving 9 images"* ]] || fail "the folder browser shows no \"Saving 9 images\": $prompt"
type_path "$browser" "$work/all"
wait_gone 'Select a folder to save thumb\.db images'
done_box=$(wait_window 'A Free Vistrel')
[[ -n $done_box ]] || fail "save all said nothing"
shot saved-all "$done_box"
focus_window "$done_box"
xdotool key Return
wait_gone 'A Free Vistrel'
# Every present entry, byte for byte as the independent reading has it, in lower case.
"$python" - "$shared/fixtures/real/expected.jsonl" kalinkata-ultimix-1.db "$work/all" <<'EOF' || fail "save all wrote other files"
import hashlib, json, os, sys
expected, cache, folder = sys.argv[1:]
entries = next(json.loads(l) for l in open(expected) if json.loads(l)["file"] == cache)["entries"]
present = [e for e in entries if e["present"]]
written = sorted(os.listdir(folder))
wanted = sorted(e["name"].lower() for e in present)
assert written == wanted, f"files {written}, expected {wanted}"
for e in present:
    got = hashlib.sha256(open(os.path.join(folder, e["name"].lower()), "rb").read()).hexdigest()
    assert got == e["sha256"], f"{e['name']}: {got} != {e['sha256']}"
print(f"save all: {len(written)} files, byte-identical to the cache's pictures")
EOF

say "save all again into the same folder"
declare -A before
for file in "$work/all"/*; do before[$file]=$(sha "$file"); done
click "$main" "${btn2[@]}"
browser=$(wait_window 'Select a folder to save thumb\.db images')
[[ -n $browser ]] || fail "the folder browser did not appear the second time"
# It starts where the last save went: a click on its "Choose" button, bottom right, takes that folder.
shot folder-browser-again "$browser"
size=$(xwininfo -id "$browser")
width=$(awk '/^ *Width:/ {print $2}' <<<"$size")
height=$(awk '/^ *Height:/ {print $2}' <<<"$size")
click "$browser" $((width - 51)) $((height - 54))
wait_gone 'Select a folder to save thumb\.db images'
done_box=$(wait_window 'A Free Vistrel')
[[ -n $done_box ]] || fail "the second save all said nothing"
shot saved-all-again "$done_box"
said=$(ocr_box)
[[ $said == *"copies"*"(2)"*"8"* ]] || fail "the second save all does not say it wrote 8 copies: $said"
focus_window "$done_box"
xdotool key Return
wait_gone 'A Free Vistrel'
for file in "${!before[@]}"; do
    [[ $(sha "$file") == "${before[$file]}" ]] || fail "$file was replaced"
done
copies=$(find "$work/all" -name '* (2).*' | wc -l)
[[ $copies == 8 ]] || fail "the second save all wrote $copies new files, expected 8"
echo "second save all: nothing replaced, $copies copies beside"

say "open a Windows 2000 cache and save from it"
open_in_dialog "$work/old/old.db"
shot windows-2000 "$main"
count=$(read_text "$count_label")
[[ $count == *"count: 41"* ]] || fail "the count label reads \"$count\" for the Windows 2000 cache"
click "$main" "${row1[@]}"
save_selected_twice "$work/old" cementmixerhoriz.png
mkdir "$work/old/all"
save_all_into "$work/old/all"
[[ $(find "$work/old/all" -name '*.png' | wc -l) == 41 ]] || fail "save all of the Windows 2000 cache wrote: $(ls "$work/old/all")"

say "judge every picture written in other programs"
"$decoded_pictures" "$work/in/gallery.db" "$work/reference-gallery" >/dev/null
"$decoded_pictures" "$work/old/old.db" "$work/reference-old" >/dev/null
"$python" - "$work" >"$work/pairs.tsv" <<'EOF'
import csv, os, sys
work = sys.argv[1]
def index(folder):
    rows = list(csv.reader(open(os.path.join(folder, "index.tsv")), delimiter="\t"))
    header = rows[0]
    return [dict(zip(header, r)) for r in rows[1:]]
def reference(folder, name):
    for row in index(folder):
        if row["storedName"].lower() == name.lower():
            return os.path.join(folder, row["position"] + ".png")
    raise SystemExit(f"no entry named {name} in {folder}")
pairs = []
gallery = os.path.join(work, "reference-gallery")
for extension in ("jpg", "bmp", "png"):
    pairs.append((f"{work}/selected/selected.{extension}", reference(gallery, "input_file_048.gif")))
for name in sorted(os.listdir(f"{work}/all")):
    if " (2)" not in name:
        pairs.append((f"{work}/all/{name}", reference(gallery, name)))
old = os.path.join(work, "reference-old")
for name in ("typed.jpg", "cementmixerhoriz.png"):
    pairs.append((f"{work}/old/{name}", reference(old, "cementmixerHoriz.jpg")))
for name in sorted(os.listdir(f"{work}/old/all")):
    pairs.append((f"{work}/old/all/{name}", reference(old, os.path.splitext(name)[0] + ".jpg")))
for written, ref in pairs:
    print(f"{written}\t{ref}")
EOF
"$python" "$check_in_viewers" "$work/pairs.tsv" >"$output/viewers.log" 2>&1 ||
    { cat "$output/viewers.log" >&2; fail "a picture we wrote shows differently in another program"; }
tail -n 3 "$output/viewers.log"

say "open a central Explorer cache (thumbcache_32.db) and save from it"
mkdir "$work/explorer"
cp "$shared/fixtures/thumbcache/fmt32-thumbcache_32.db" "$work/explorer/thumbcache_32.db"
open_in_dialog "$work/explorer/thumbcache_32.db"
shot explorer-cache "$main"
count=$(read_text "$count_label")
[[ $count == *"count: 777"* ]] || fail "the count label reads \"$count\" for thumbcache_32.db"
click "$main" "${row1[@]}"
save_selected_twice "$work/explorer" 75156e7c457a5c70.bmp
mkdir "$work/explorer/all"
save_all_into "$work/explorer/all" explorer-saved-all
# Every bitmap as stored (by the independent reading's SHA-256), the one saved as .bmp too, and
# the .jpg a JPEG of the same size; Pillow opens them all.
"$python" - "$shared/fixtures/thumbcache/expected.jsonl" "$work/explorer" <<'EOF' || fail "the Explorer cache's pictures were not written as stored"
import hashlib, json, os, sys
from PIL import Image
expected = next(json.loads(line) for line in open(sys.argv[1]) if '"fmt32-thumbcache_32.db"' in line)
folder = sys.argv[2]
sha = lambda path: hashlib.sha256(open(path, "rb").read()).hexdigest()
want = {e["hash"] + ".bmp": e["sha256"] for e in expected["entries"]}
written = sorted(os.listdir(os.path.join(folder, "all")))
assert written == sorted(want), "save all wrote %d files, %d expected" % (len(written), len(want))
for name in written:
    path = os.path.join(folder, "all", name)
    assert sha(path) == want[name], name
    Image.open(path).load()
first = expected["entries"][0]
assert sha(os.path.join(folder, first["hash"] + ".bmp")) == first["sha256"], "save selected changed the bitmap"
typed = Image.open(os.path.join(folder, "typed.jpg"))
assert typed.format == "JPEG" and typed.size == (first["width"], first["height"]), (typed.format, typed.size)
print("Explorer cache: %d bitmaps as stored, a JPEG where one was asked for" % len(written))
EOF

say "open a cache whose only picture is a deleted thumbnail, and save it"
# coccaguo-rdf-1.db: a directory without streams; sector 4 still holds a Windows 7 thumbnail
# stream (a 24-byte header and a 255x256 JPEG of 16,334 bytes).
mkdir -p "$work/deleted/all"
cp "$shared/fixtures/real/coccaguo-rdf-1.db" "$work/deleted/rdf.db"
open_in_dialog "$work/deleted/rdf.db"
[[ -z $(find_window 'A Free Vistrel') ]] || fail "opening rdf.db showed an error"
click "$main" "${row1[@]}"
# The row's tool tip says where the picture was found.
row_tip recovered-tooltip
[[ $tip == *"Recovered"* && $tip == *"sector"* ]] || fail "no tool tip telling where the picture was found: $tip"
echo "tool tip: $(grep -o 'Recovered.*' <<<"$tip" | cut -c1-160)"
save_all_into "$work/deleted/all" deleted-saved-all
said=$(ocr_box)
[[ $said == *"subfolder recovered: 1"* ]] || fail "save all does not say where the recovered thumbnail went: $said"
"$python" - "$work/deleted/all" <<'EOF' || fail "the deleted thumbnail was not saved into recovered/"
import os, sys
from PIL import Image
folder = sys.argv[1]
assert os.listdir(folder) == ["recovered"], os.listdir(folder)
files = os.listdir(os.path.join(folder, "recovered"))
assert len(files) == 1, files
path = os.path.join(folder, "recovered", files[0])
picture = Image.open(path)
picture.load()
assert picture.format == "JPEG" and picture.size == (255, 256), (picture.format, picture.size)
assert os.path.getsize(path) == 16334, os.path.getsize(path)
print("deleted thumbnail: recovered/%s, a 255x256 JPEG of 16,334 bytes" % files[0])
EOF

say "open an index of Explorer's caches: its buckets are listed joined"
# Windows 7: 219 entries in four buckets, 131 thumbnails (by hash); the index lists 86 of them.
cp -r "$shared/fixtures/explorer-win7/hackzach" "$work/explorer-win7"
open_in_dialog "$work/explorer-win7/thumbcache_idx.db"
[[ -z $(find_window 'A Free Vistrel') ]] || fail "opening thumbcache_idx.db showed an error"
shot explorer-index "$main"
count=$(read_text "$count_label")
[[ $count == *"count: 131"* ]] || fail "the count label reads \"$count\" for thumbcache_idx.db"
row_tip explorer-index-tooltip
[[ $tip == *"Bucket: "* ]] || fail "the joined row's tool tip names no bucket: $tip"
echo "count label: $count; tool tip: $tip"

say "a name with a right-to-left override shows the mark, and save all writes none"
# U+202E as its UTF-8 bytes: bash's \u escape needs a UTF-8 locale, which a fresh machine lacks.
mkdir -p "$work/rlo/all"
"$python" "$(dirname "$0")/../thumbcache/make_variant_cache.py" "$work/rlo/Thumbs.db" 2 \
    --name $'1=photo\xe2\x80\xaegpj.exe' >"$work/make-cache.log" 2>&1 || fail "could not make the cache with a right-to-left override"
open_in_dialog "$work/rlo/Thumbs.db"
shot right-to-left-override "$main"
name=$(read_text "200x16+130+64")
# "photo\u202egpj.exe" in the list's small font: OCR reads the digits of the escape poorly, but
# the escape's start and the name's true end show.
[[ $name == *'\u'*".exe" ]] || fail "the list shows no escaped mark in the name: $name"
echo "the list shows: $name"
save_all_into "$work/rlo/all"
written=$(find "$work/rlo/all" -type f -printf '%f\n' | sort | paste -sd ' ')
[[ $written == "img_0002.jpg photogpj.exe" ]] || fail "save all wrote: $written"
echo "save all wrote: $written"

say "clear"
click "$main" "${btn6[@]}"
sleep 0.3
shot cleared "$main"
count=$(read_text "$count_label")
[[ $count == *count* && $count != *[0-9]* ]] || fail "after clear the count label reads \"$count\""

say "about"
click "$main" "${btn4[@]}"
about=$(wait_window 'About Vistrel 1\.0')
[[ -n $about ]] || fail "the About box did not open"
shot about "$about"
# A fixed size: the window manager is asked for a smaller one, and keeps it as it is.
about_size=$(xwininfo -id "$about" | awk '/^ *Width:|^ *Height:/ {print $2}' | paste -sd x)
xdotool windowsize "$about" 120 120
sleep 0.5
[[ $(xwininfo -id "$about" | awk '/^ *Width:|^ *Height:/ {print $2}' | paste -sd x) == "$about_size" ]] ||
    fail "the About box could be resized from $about_size"
echo "About box: stays $about_size"
click "$about" 92 190
wait_gone 'About Vistrel 1\.0'

say "a second copy"
QT_QPA_PLATFORM=xcb "$program" >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
warning=$(wait_window 'Warning' "$second")
[[ -n $warning ]] || fail "the second copy did not warn"
shot second-copy "$warning"
[[ -z $(find_window 'Vistrel 1\.0' "$second") ]] || fail "the second copy showed a main window"
focus_window "$warning"
xdotool key Return
wait "$second" && second_status=0 || second_status=$?
[[ $second_status == 0 ]] || fail "the second copy ended with $second_status"
echo "second copy: warned and ended with 0"

if [[ $(id -u) == 0 ]]; then
    say "a copy as another user"
    # Another user without adding an account: the uid Debian keeps for "nobody", with a home,
    # temporary and runtime folder of its own in the scratch folder, gone with it.
    other_uid=65534
    other_home=$work/other-home
    mkdir -p "$other_home/tmp" "$other_home/runtime"
    chmod 700 "$other_home/runtime"
    chown -R "$other_uid:$other_uid" "$other_home"
    setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups -- \
        env -i PATH="$PATH" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME="$other_home" \
        TMPDIR="$other_home/tmp" XDG_RUNTIME_DIR="$other_home/runtime" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$program" \
        >"$work/other.log" 2>&1 &
    other_pid=$!
    pids+=("$other_pid")
    other_window=""
    for _ in $(seq 100); do
        other_window=$(xdotool search --all --onlyvisible --name '^Vistrel 1\.0$' | grep -vx "$main" | head -n1 || true)
        [[ -n $other_window ]] && break
        [[ -n $(find_window 'Warning') ]] && fail "another user's copy was told that Vistrel is already running"
        sleep 0.1
    done
    [[ -n $other_window ]] || { cat "$work/other.log" >&2; fail "another user's copy showed no window"; }
    sleep 0.5
    shot other-user "$other_window"
    click "$other_window" "${btn5[@]}"
    wait "$other_pid" && other_status=0 || other_status=$?
    [[ $other_status == 0 ]] || fail "another user's copy ended with $other_status"
    echo "another user's copy: its own window, ended with 0"
else
    echo "SKIPPED a copy as another user: needs root to run as someone else"
fi

say "exit"
shot before-exit "$main"
click "$main" "${btn5[@]}"
wait "$app" && status=0 || status=$?
[[ $status == 0 ]] || fail "the program ended with $status"
echo "exit: 0"
echo "all steps passed; screenshots in $output"
