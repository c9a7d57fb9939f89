#!/bin/sh
# Makes the site's pictures from its own artwork, the frond and the icon glyphs of the
# site font (run make_font.sh first): images/pic01.jpg to pic06.jpg, favicon.ico and the
# banner ornament assets/css/images/fronds.svg. Needs ImageMagick.
#   make_art.sh [SITE]      SITE defaults to www/; the font is taken from SITE too
set -eu
here=$(cd "$(dirname "$0")" && pwd)
www=${1:-$here/../../www}
font=$www/assets/fonts/fernglyphs.ttf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$www/images" "$www/assets/css/images"

# The frond, white on transparent, as the base of every picture.
convert -background none -fill white -font "$font" -pointsize 420 label:"$(printf '\356\200\201')" \
  -trim +repage "$work/frond.png"

# glyph CODEPOINT_UTF8 -> a white glyph with a soft shadow, on transparent.
glyph() {
  convert -background none -fill white -font "$font" -pointsize 300 label:"$1" -trim +repage \
    \( +clone -background '#0c1a11' -shadow 55x14+0+12 \) +swap -background none -layers merge +repage \
    "$work/glyph.png"
}

# picture NAME FROM TO ANGLE SEED GLYPH: a gradient with a soft cloud texture, two fronds
# placed after the seed (so each picture has its own) and one glyph in the middle.
picture() {
  glyph "$6"
  seed=$5
  big_turn=$((seed * 7 % 50 - 35)) big_x=$((500 + seed * 53 % 220)) big_y=$((seed * 31 % 90 - 110))
  small_turn=$((seed * 11 % 60 + 5)) small_x=$((seed * 29 % 160 + 10)) small_y=$((150 + seed * 17 % 120))
  convert -size 960x540 -define gradient:angle="$4" gradient:"$2-$3" "$work/bg.png"
  convert -size 240x135 -seed "$seed" plasma:grey50-grey50 -colorspace gray -resize 960x540! -blur 0x6 "$work/tex.png"
  convert "$work/bg.png" "$work/tex.png" -compose soft-light -composite \
    \( "$work/frond.png" -channel A -evaluate multiply 0.16 +channel -background none -rotate "$big_turn" -resize 125% \) \
    -geometry "$(printf "%+d%+d" "$big_x" "$big_y")" -compose over -composite \
    \( "$work/frond.png" -channel A -evaluate multiply 0.10 +channel -background none -rotate "$small_turn" -resize 80% \) \
    -geometry "$(printf "%+d%+d" "$small_x" "$small_y")" -compose over -composite \
    "$work/glyph.png" -gravity center -compose over -composite \
    -strip -interlace Plane -sampling-factor 4:2:0 -quality 82 "$www/images/$1"
}

# Code points of the glyphs, as UTF-8 (U+E001 frond, E002 pack, E003 server, E004 window,
# E005 lock, E007 code).
picture pic01.jpg '#1f3d2b' '#6fa85a' 120 11 "$(printf '\356\200\201')"
picture pic02.jpg '#1f3d2b' '#5f9a52' 135 7 "$(printf '\356\200\202')"
picture pic03.jpg '#20352f' '#3f7f6d' 150 23 "$(printf '\356\200\203')"
picture pic04.jpg '#2c3b22' '#8aa64a' 110 31 "$(printf '\356\200\204')"
picture pic05.jpg '#3b2f1d' '#c0883a' 140 43 "$(printf '\356\200\207')"
picture pic06.jpg '#1d2f3b' '#4a86a6' 125 59 "$(printf '\356\200\205')"

# favicon: the frond in cream on a fern-green rounded square, at four sizes.
convert -size 256x256 xc:none -fill '#2f6b3a' -draw 'roundrectangle 0,0 255,255 48,48' \
  \( "$work/frond.png" -fill '#f5f1e6' -colorize 100 -resize 200x200 \) -gravity center -composite \
  "$work/icon.png"
convert "$work/icon.png" -define icon:auto-resize=64,48,32,16 "$www/favicon.ico"

# The banner ornament: the frond drawing itself, twice, faint, for a dark background.
frond=$(sed -e '1d' -e '$d' "$here/glyphs/frond.svg")
cat > "$www/assets/css/images/fronds.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1600 1000" preserveAspectRatio="xMaxYMid slice">
 <g fill="#ffffff" fill-opacity="0.07">
  <g transform="translate(1010 -80) rotate(-14 500 500) scale(1.1)">
$frond
  </g>
  <g transform="translate(720 430) rotate(22 500 500) scale(0.62)">
$frond
  </g>
 </g>
</svg>
SVG
