#!/usr/bin/env bash
# Renders the program's icons from the one logo drawing, icons/cindervale.svg: the PNG images of
# every size the desktop's icon theme and the installer take, and the 32 x 32 RGBA pixels that the
# configuration compiles in as the window and tray icon. The results are committed, so a build
# needs no renderer; run this after changing the drawing.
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

# Straight (not premultiplied) RGBA, row by row, from the very image the theme gets at 32 px.
convert "$out/32x32.png" -depth 8 "rgba:$out/icon-32x32.rgba"
