#!/usr/bin/env bash
# Draws the application icons (ImageMagick) and the raw 32 x 32 RGBA pixels of the default window
# icon that the program compiles in. Run by hand after changing the drawing; the results are committed.
set -euo pipefail
cd "$(dirname "$0")/../icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An ember-red rounded square with a white valley between two peaks and a low sun.
convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#F26B3A-#A8262E' -alpha set \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 983,983 220,220' \) \
  -delete 0 -compose DstIn -composite \
  -compose Over -fill 'rgba(255,255,255,0.95)' -stroke none \
  -draw 'polygon 200,760 420,380 512,540 604,380 824,760' \
  -fill '#FFD27A' -draw 'circle 512,300 512,228' \
  "$work/master.png"

for size in 32 128 256; do
  convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:${size}x${size}.png"
done
convert 32x32.png -depth 8 rgba:icon-32x32.rgba
