#!/usr/bin/env bash
# Draws the product icon (a white shield with a keyhole on a blue rounded square) at 256 pixels and
# scales it to the other sizes the desktop and the tray use. Run once; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  -fill '#1d4ed8' -draw 'roundrectangle 8,8 247,247 52,52' \
  -fill white -draw 'path "M 128,40 L 204,68 L 204,124 C 204,170 172,204 128,222 C 84,204 52,170 52,124 L 52,68 Z"' \
  -fill '#1d4ed8' -draw 'circle 128,112 128,136' \
  -fill '#1d4ed8' -draw 'polygon 116,124 140,124 148,176 108,176' \
  -strip PNG32:256.png
for size in 16 24 32 48 64 128; do
  convert 256.png -filter Lanczos -resize "${size}x${size}" -strip PNG32:"${size}.png"
done
