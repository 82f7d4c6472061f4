#!/usr/bin/env bash
# Renders the installed icon sizes from vistrel.svg with rsvg-convert (Debian's librsvg2-bin).
# The PNG files it writes are committed; run it again only to change the picture.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --output "vistrel-$size.png" vistrel.svg
done
