#!/usr/bin/env bash
# The committed icon sizes are the SVG as rsvg-convert renders it now (so a change to the SVG
# cannot leave them behind), each of its own size; the small hand-drawn ones are their sizes too.
# Usage: check-icons.sh PACKAGING_DIR UI_ICONS_DIR
# Needs: librsvg2-bin (rsvg-convert), imagemagick (identify, compare).
set -euo pipefail
packaging=$1 small=$2
command -v rsvg-convert >/dev/null || { echo "FAIL: rsvg-convert is missing (make test-deps installs librsvg2-bin)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check_size() { # file, size
    local got
    got=$(identify -format '%wx%h' "$1")
    [[ $got == "$2x$2" ]] || { echo "FAIL $1 is $got, expected $2x$2"; failed=1; }
}
for size in 48 64 128 256; do
    icon=$packaging/icons/vistrel-$size.png
    check_size "$icon" "$size"
    rsvg-convert --width "$size" --height "$size" --output "$work/$size.png" "$packaging/icons/vistrel.svg"
    # Differing pixels, each allowed 1% of the channel range for another build of the renderer.
    differing=$(compare -metric AE -fuzz 1% "$icon" "$work/$size.png" null: 2>&1 || true)
    if [[ $differing == 0 ]]; then
        echo "ok   $icon: the SVG at $size pixels"
    else
        echo "FAIL $icon: $differing pixels differ from the SVG rendered now (run packaging/icons/render-icons.sh)"
        failed=1
    fi
done
for size in 16 24 32; do
    check_size "$small/vistrel-$size.png" "$size"
done
exit "$failed"
