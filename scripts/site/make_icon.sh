#!/bin/sh
# Makes the program's icon from the site's artwork: the frond glyph in cream on a
# fern-green rounded square, as the favicon shows it, written as a scalable SVG
# (cmake/fernhollow.svg, the default icon of a packaged program). The frond keeps its
# own coordinates (the view box frames it): ImageMagick's SVG renderer, which makes the
# PNG sizes at build time, misplaces transformed shapes inside a scaled group.
#   make_icon.sh [OUT]      OUT defaults to cmake/fernhollow.svg
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../cmake/fernhollow.svg}
# Each rotated ellipse of the glyph becomes a path of two arcs between the ends of its
# major axis, so no shape carries a transform.
frond=$(sed -e '1d' -e '$d' "$here/glyphs/frond.svg" | awk '
  /<ellipse/ {
    match($0, /cx="[-0-9.]+"/); cx = substr($0, RSTART + 4, RLENGTH - 5)
    match($0, /cy="[-0-9.]+"/); cy = substr($0, RSTART + 4, RLENGTH - 5)
    match($0, /rx="[-0-9.]+"/); rx = substr($0, RSTART + 4, RLENGTH - 5)
    match($0, /ry="[-0-9.]+"/); ry = substr($0, RSTART + 4, RLENGTH - 5)
    match($0, /rotate\([-0-9.]+\)/); a = substr($0, RSTART + 7, RLENGTH - 8)
    t = a * 3.14159265358979 / 180; dx = rx * cos(t); dy = rx * sin(t)
    printf "  <path d=\"M%.1f %.1f A%s %s %s 1 0 %.1f %.1f A%s %s %s 1 0 %.1f %.1f Z\"/>\n", \
      cx - dx, cy - dy, rx, ry, a, cx + dx, cy + dy, rx, ry, a, cx - dx, cy - dy
    next
  }
  { print }')
cat > "$out" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="-140 -140 1280 1280">
  <rect x="-140" y="-140" width="1280" height="1280" rx="240" ry="240" fill="#2f6b3a"/>
  <g fill="#f5f1e6">
$frond
  </g>
</svg>
SVG
