#!/usr/bin/env bash
# Draws the window's icons (16, 24 and 32 pixels) and the About box logo with ImageMagick.
# The PNG and JPEG files it writes are committed; run it again only to change a picture.
set -euo pipefail
cd "$(dirname "$0")"

# A thumbnail frame: white card, sky, sun and a green hill, at the given box (x0,y0,x1,y1).
frame() {
    local x0=$1 y0=$2 x1=$3 y1=$4
    local hill=$(((y0 + y1) / 2 + 2))
    echo "fill white stroke #303030 stroke-width 1 rectangle $x0,$y0 $x1,$y1" \
         "fill #6fb7f0 stroke none rectangle $((x0 + 2)),$((y0 + 2)) $((x1 - 2)),$((y1 - 2))" \
         "fill #f7d23a circle $((x1 - 5)),$((y0 + 5)) $((x1 - 3)),$((y0 + 5))" \
         "fill #3c9a3c polygon $((x0 + 2)),$((y1 - 2)) $((x0 + (x1 - x0) / 3)),$hill $((x1 - 2)),$((y1 - 2))"
}
arrow() { # a green arrow pointing down into the bottom right corner
    echo "fill #1f8f2f stroke #0b4a12 stroke-width 1 polygon 21,14 27,14 27,22 31,22 24,30 17,22 21,22"
}

draw() { # name, then ImageMagick draw primitives for a 32-pixel picture
    local name=$1
    shift
    convert -size 32x32 xc:none -draw "$*" -strip "icons/${name}-32.png"
    for size in 24 16; do
        convert "icons/${name}-32.png" -filter Mitchell -resize ${size}x${size} -strip "icons/${name}-${size}.png"
    done
}

mkdir -p icons
draw vistrel "fill #2d5d9f stroke #17325a stroke-width 1 roundrectangle 1,1 30,30 5,5" \
    "$(frame 5 5 15 15)" "$(frame 17 5 27 15)" "$(frame 5 17 15 27)" "$(frame 17 17 27 27)"
draw save-all "$(frame 2 2 18 14)" "$(frame 6 7 22 19)" "$(frame 10 12 26 24)" "$(arrow)"
draw save-selected "$(frame 2 4 22 20)" "$(arrow)"
draw clear "$(frame 2 4 22 20)" \
    "stroke #c0141a stroke-width 4 stroke-linecap round line 16,16 28,28 line 28,16 16,28"
draw about "fill #2d6fd0 stroke #173a70 stroke-width 1 circle 16,16 16,2" \
    "fill white stroke none circle 16,9 16,6.6 rectangle 13.5,13 18.5,25 rectangle 12,23 20,25 rectangle 12,13 16,15"
draw exit "fill #8a5a2b stroke #4a2c10 stroke-width 1 rectangle 4,3 18,29" \
    "fill #f0c040 stroke none circle 15,16 15,17.3" \
    "fill #c0141a stroke #6a0a0e stroke-width 1 polygon 17,13 24,13 24,8 31,16 24,24 24,19 17,19"

# The logo: a fan of thumbnails on a blue ground, 210 pixels square, stored as JPEG.
convert -size 210x210 gradient:'#4f8fdc'-'#173a70' \
    -draw "fill #e8eef8 stroke #0d2340 stroke-width 3 roundrectangle 28,40 118,120 8,8" \
    -draw "fill #f4f7fb stroke #0d2340 stroke-width 3 roundrectangle 60,62 150,142 8,8" \
    -draw "fill #ffffff stroke #0d2340 stroke-width 3 roundrectangle 92,84 182,164 8,8" \
    -draw "fill #6fb7f0 stroke none rectangle 100,92 174,156" \
    -draw "fill #f7d23a circle 160,106 160,114" \
    -draw "fill #3c9a3c polygon 100,156 126,118 150,140 160,128 174,156" \
    -fill white -font DejaVu-Sans-Bold -pointsize 26 -gravity south -annotate +0+12 'Vistrel' \
    -quality 90 -strip logo.jpg
