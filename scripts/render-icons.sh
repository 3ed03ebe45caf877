#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG drawing (data/icons). Run after editing
# the SVG and commit the PNGs with it: the build uses the committed files, so it needs no SVG
# renderer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
icons="$here/../data/icons"
command -v rsvg-convert >/dev/null || {
    echo "render-icons.sh: rsvg-convert is missing (package librsvg2-bin)" >&2
    exit 1
}
for size in 48 128 256; do
    mkdir -p "$icons/$size"
    rsvg-convert -w "$size" -h "$size" "$icons/org.corvane.Corvane.svg" \
        -o "$icons/$size/org.corvane.Corvane.png"
done
