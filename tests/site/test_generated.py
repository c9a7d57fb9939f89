"""The generated files of www/ are what the scripts in scripts/site/ make from their
sources now: the font in all six formats and its glyph map (from glyphs/*.svg), the
banner ornament, and, pixel for pixel within rounding, the pictures and the favicon. A
glyph drawing or a picture recipe changed without running the scripts fails here."""

import os
import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(os.environ["FERNHOLLOW_SOURCE_DIR"]).resolve()
WWW = ROOT / "www"
SCRIPTS = ROOT / "scripts/site"

EXACT = ["assets/fonts/fernglyphs." + ext for ext in ("eot", "svg", "ttf", "woff", "woff2", "otf")] + [
    "assets/sass/libs/_glyphs.scss", "assets/css/images/fronds.svg"]
RASTER = ["images/pic0%d.jpg" % i for i in range(1, 7)] + ["favicon.ico[%d]" % i for i in range(4)]


def pixels(path):
    """The decoded RGBA pixels and the size of a picture (a frame of an icon with [n])."""
    size = subprocess.run(["convert", path, "-format", "%wx%h", "info:"],
                          capture_output=True, check=True).stdout.decode()
    data = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    return size, data


class Generated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = pathlib.Path(cls.tmp.name)
        for script in ("make_font.sh", "make_art.sh"):
            subprocess.run([str(SCRIPTS / script), str(cls.out)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_font_map_and_ornament_are_exactly_what_the_scripts_make(self):
        for name in EXACT:
            with self.subTest(file=name):
                self.assertTrue((self.out / name).read_bytes() == (WWW / name).read_bytes(),
                                "%s is not what make_font.sh/make_art.sh make; run scripts/site/make_all.sh" % name)

    def test_pictures_and_favicon_match_what_the_scripts_draw(self):
        for name in RASTER:
            with self.subTest(file=name):
                made_size, made = pixels(str(self.out / name))
                kept_size, kept = pixels(str(WWW / name))
                self.assertEqual(made_size, kept_size)
                worst = max(abs(a - b) for a, b in zip(made, kept))
                self.assertLessEqual(worst, 3, "run scripts/site/make_art.sh")


if __name__ == "__main__":
    unittest.main()
