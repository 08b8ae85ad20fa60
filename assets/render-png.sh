#!/usr/bin/env bash
# Renders the committed PNGs from their SVG sources (rsvg-convert from librsvg2-bin).
set -euo pipefail

cd "$(dirname "$0")"

rsvg-convert --width 500 --height 128 --output logo.png logo.svg
for size in 16 32 48 256; do
    rsvg-convert --width "$size" --height "$size" --output "icon-$size.png" icon.svg
done
