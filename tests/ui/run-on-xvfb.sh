#!/usr/bin/env bash
# Runs a command on a private Xvfb server. The server picks a free display itself
# (-displayfd), so parallel runs never share or race for a display number.
# Usage: run-on-xvfb.sh command [arguments...]
set -uo pipefail

work=$(mktemp -d)
# -noreset: by default the server restarts whenever its last client leaves, and a program
# that connects during the restart fails.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
# A runtime directory of its own: the window's single-instance guard lives there, and windows
# of tests that run side by side must not take one another for a copy already running.
mkdir -m 700 "$work/runtime"
# A home of its own too, gone with it, however the command is started: the window's file dialogs
# keep their history there, openbox and the desktop settings their files.
mkdir -p "$work/home/.config" "$work/home/.cache" "$work/home/.local/share"
DISPLAY=":$(head -n1 "$work/display")" XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_DATA_HOME="$work/home/.local/share" "$@"
