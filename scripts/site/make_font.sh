#!/bin/sh
# Draws the site's icon font from scripts/site/glyphs/*.svg into assets/fonts in six
# formats, and writes the glyph map that the style sheets use (assets/sass/libs/_glyphs.scss).
#   make_font.sh [SITE]     SITE defaults to www/; the site test writes to a scratch folder
# fontforge writes ttf, otf, woff and svg; woff2_compress (woff2) and mkeot (eot-utils) the rest.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
www=${1:-$here/../../www}
fonts=$www/assets/fonts
mkdir -p "$fonts" "$www/assets/sass/libs"
# Fixed time stamps, so that an unchanged drawing gives the same font files.
SOURCE_DATE_EPOCH=1766361600
export SOURCE_DATE_EPOCH
fontforge -quiet -lang=py -script "$here/make_font.py" "$fonts" "$www/assets/sass/libs/_glyphs.scss"
woff2_compress "$fonts/fernglyphs.ttf" >/dev/null
mkeot "$fonts/fernglyphs.ttf" > "$fonts/fernglyphs.eot"
