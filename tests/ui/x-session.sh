# shellcheck shell=bash
# What the real-window drives share, sourced by them after setting `output` (the folder for
# screenshots): a scratch folder `work` and the processes in `pids`, both gone at exit; step
# headings; failing with a screenshot of the whole screen and every log in `work`; finding and
# waiting for windows by title; numbered screenshots; OCR of a rectangle of the last one;
# typing a path into a dialog's focused field.
# Needs: xdotool, imagemagick, tesseract-ocr, xclip.

rm -rf "${output:?set output before sourcing x-session.sh}"
mkdir -p "$output"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

step=0
say() { echo "--- $*"; }
fail() {
    echo "FAIL: $*" >&2
    import -window root "$output/failure.png" 2>/dev/null || true
    echo "screen at the failure: $output/failure.png" >&2
    for log in "$work"/*.log; do
        [[ -f $log ]] && { echo "$log:" >&2; cat "$log" >&2; }
    done
    exit 1
}
find_window() { # title [pid]: the first visible window with exactly this title
    if [[ -n ${2:-} ]]; then
        xdotool search --all --onlyvisible --pid "$2" --name "^$1\$" 2>/dev/null | head -n1
    else
        xdotool search --all --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
    fi
}
wait_window() { # title [pid]: that window once it shows, or nothing after 15 s
    local window=""
    for _ in $(seq 150); do
        window=$(find_window "$@" || true)
        [[ -n $window ]] && { sleep 0.4; echo "$window"; return; }
        sleep 0.1
    done
}
wait_gone() {
    for _ in $(seq 150); do
        [[ -z $(find_window "$1" || true) ]] && return 0
        sleep 0.1
    done
    fail "the window \"$1\" did not close"
}
# Gives WINDOW the keyboard. A window that is found may not be viewable yet, or for a moment
# again (a busy machine, a dialog being laid out), and then the X server refuses the focus
# with BadMatch: try again for up to 5 s before giving up.
focus_window() {
    for _ in $(seq 25); do
        xdotool windowfocus --sync "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "window $1 could not be given the focus"
}
shot() { # shot NAME WINDOW: a PNG of one window, numbered in the order taken
    step=$((step + 1))
    last_shot=$(printf '%s/%02d-%s.png' "$output" "$step" "$1")
    import -window "$2" "$last_shot"
    echo "screenshot: $last_shot"
}
read_text() { # the text in a rectangle (window pixels) of the last screenshot, read by OCR
    convert "$last_shot" -crop "$1" +repage -resize 400% -colorspace Gray -normalize "$work/ocr.png"
    tesseract "$work/ocr.png" - --psm 7 2>/dev/null | tr -s ' \n' ' ' | sed 's/ *$//'
}
# shellcheck disable=SC2034 # read by the drives
count_label="200x16+5+249" # lbl1 inside the main window's bottom panel
# What the dialog's focused field holds, as the clipboard gets it.
field_text() {
    focus_window "$1"
    xdotool key ctrl+a ctrl+c
    sleep 0.3
    xclip -o -selection clipboard 2>/dev/null || true
}
type_path() { # replaces the focused field's text with $2 in dialog $1, then presses Enter
    local attempt
    for attempt in 1 2 3; do
        focus_window "$1"
        xdotool key ctrl+a
        xdotool type --delay 20 "$2"
        sleep 0.5
        # The dialog's completion list may pop up while the name is typed, and on a busy machine
        # a key can go astray then: the whole name must be in the field before Enter.
        [[ $(field_text "$1") == "$2" ]] && break
        echo "the field did not take \"$2\" (attempt $attempt); typing it again"
    done
    [[ $(field_text "$1") == "$2" ]] || fail "could not type \"$2\" into the dialog"
    focus_window "$1"
    xdotool key Return
}
