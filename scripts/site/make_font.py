# Builds the site's icon font from the SVG drawings in glyphs/.
# Run by make_font.sh under fontforge's Python:  fontforge -lang=py -script make_font.py OUTDIR SASSMAP
import os
import sys

import fontforge

HERE = os.path.dirname(os.path.abspath(__file__))
GLYPHS = os.path.join(HERE, "glyphs")

# Order fixes the code points: the first glyph sits at U+E001 in the private use area.
# Append new drawings at the end so the existing code points stay put.
ORDER = [
    "frond", "pack", "server", "window", "lock", "gear", "code", "terminal", "folder",
    "file", "bolt", "check", "mail", "download", "arrow", "link", "book", "search",
]
FIRST = 0xE001


def build(outdir, sassmap):
    font = fontforge.font()
    font.encoding = "UnicodeBmp"
    font.fontname = "FernGlyphs"
    font.familyname = "FernGlyphs"
    font.fullname = "FernGlyphs Regular"
    font.weight = "Regular"
    font.version = "1.0"
    font.copyright = "Copyright (c) the fernhollow authors; fernhollow site licence"
    font.em = 1000
    font.ascent = 850
    font.descent = 150
    # fontforge's own unique id carries the date; a fixed one (with SOURCE_DATE_EPOCH for
    # the time stamps, set by make_font.sh) keeps the files the same from run to run.
    font.appendSFNTName("English (US)", "UniqueID", "fernhollow:FernGlyphs:1.0")

    space = font.createChar(0x20, "space")
    space.width = 500

    for offset, name in enumerate(ORDER):
        glyph = font.createChar(FIRST + offset, name)
        glyph.importOutlines(os.path.join(GLYPHS, name + ".svg"))
        # The import orients each element's own contours (holes included); the union of the
        # elements comes from removeOverlap, and only then is the whole glyph oriented.
        glyph.removeOverlap()
        glyph.correctDirection()
        glyph.round()
        glyph.simplify()
        glyph.width = 1000

    base = os.path.join(outdir, "fernglyphs")
    for ext in ("ttf", "otf", "woff", "svg"):
        font.generate(base + "." + ext)

    with open(sassmap, "w", encoding="utf-8") as out:
        out.write("// Written by scripts/site/make_font.sh from the glyph order of make_font.py; do not edit.\n")
        out.write("$glyphs: (\n")
        for offset, name in enumerate(ORDER):
            # Quoted inside unquote() so the sheet keeps the escape, not the raw character.
            out.write("  %s: unquote('\"\\\\%x\"'),\n" % (name, FIRST + offset))
        out.write(");\n")


if __name__ == "__main__":
    build(sys.argv[1], sys.argv[2])
