#!/usr/bin/env bash
# Renders the page's pictures, the favicon and the application icon from the SVG sources in this
# folder. Needs rsvg-convert (librsvg2-bin) and ImageMagick; run it after editing an SVG and
# commit the results.
set -euo pipefail
art=$(cd "$(dirname "$0")" && pwd)
frontend=$(dirname "$art")
root=$(dirname "$frontend")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # svg, size, output png (32-bit RGBA, transparent outside the drawing)
  rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio "$1" --output "$work/out.png"
  /usr/bin/convert "$work/out.png" -strip "PNG32:$3"
}

render "$art/02.svg" 600 "$frontend/src/assets/02.png"
render "$art/03.svg" 600 "$frontend/src/assets/03.png"
for icon in menus settings history; do
  render "$art/$icon.svg" 256 "$frontend/src/assets/$icon.png"
done

render "$art/favicon.svg" 32 "$work/favicon.png"
/usr/bin/convert "$work/favicon.png" -define icon:format=bmp "$frontend/public/favicon.ico"

# The application icon is the logo mascot; its source sits beside it in resources/.
cp "$art/02.svg" "$root/resources/fennex.svg"
render "$root/resources/fennex.svg" 256 "$root/resources/fennex.png"
