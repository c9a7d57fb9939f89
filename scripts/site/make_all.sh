#!/bin/sh
# Makes every generated file of the site, in dependency order: the font (and its glyph
# map for the style sheets), the pictures drawn with the font, then the main sheet.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/make_font.sh"
"$here/make_art.sh"
"$here/build_css.sh"
