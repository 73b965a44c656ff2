#!/usr/bin/env bash
# Renders the program's icons from the one logo drawing, icons/cindervale.svg: the PNG images of
# every size the desktop's icon theme and the installer take, and the RGBA pixels that the
# configuration compiles in: the 32 x 32 window icon, which is also the tray's, and the tray's
# 16, 22 and 24 px sizes. The results are committed, so a build needs no renderer; run this after
# changing the drawing.
#
#   bash scripts/icons.sh [FOLDER]    writes into FOLDER (default: icons/)
#
# Up to 24 px the drawing's heavier, larger cloud replaces the thin one, which would blur there.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-icons}
source=icons/cindervale.svg
mkdir -p "$out"

small_style=$(mktemp --suffix=.css)
trap 'rm -f "$small_style"' EXIT
cat >"$small_style" <<'CSS'
.cloud { display: none }
.cloud-small { display: inline }
.rim { stroke-width: 2 }
CSS

for size in 16 22 24 32 48 128 256; do
  style=()
  if [ "$size" -le 24 ]; then style=(--stylesheet "$small_style"); fi
  rsvg-convert "${style[@]}" --width "$size" --height "$size" --output "$out/${size}x${size}.png" "$source"
done

# Straight (not premultiplied) RGBA, row by row, from the very images the theme gets: the 32 px
# window icon and the tray's smaller sizes.
for size in 16 22 24 32; do
  convert "$out/${size}x${size}.png" -depth 8 "rgba:$out/icon-${size}x${size}.rgba"
done
