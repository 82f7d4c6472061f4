#!/usr/bin/env bash
# The window program ends, with 0, when another X client destroys its main window (as
# `xdotool windowclose` does): Qt alone would keep the process running with nothing on screen,
# and a script that waits for it would wait for ever.
# Runs on the X server in $DISPLAY (run-on-xvfb.sh gives a private one).
# Usage: destroyed-window.sh path/to/vistrel
# Needs: xdotool.
set -euo pipefail
program=$1

work=$(mktemp -d)
cleanup() {
    [[ -n ${app:-} ]] && kill "$app" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --all --onlyvisible --pid "$app" --name '^Vistrel 1\.0$' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    sleep 0.1
done
[[ -n $window ]] || { echo "FAIL: the main window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 0.3
xdotool windowclose "$window"
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    echo "FAIL: the program still runs 10 s after its main window was destroyed" >&2
    exit 1
fi
wait "$app" && status=0 || status=$?
app=""
[[ $status == 0 ]] || { echo "FAIL: the program ended with $status" >&2; cat "$work/app.log" >&2; exit 1; }
echo "the program ended with 0 once its main window was destroyed"
