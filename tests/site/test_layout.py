"""The folder www/ as shipped: exactly the 57 files of its layout, within its size
limits, with the two forms the program's post handler expects, no request for the
data endpoint, links that all reach a file of the site, and a font whose six files
really are the formats their names say and hold every glyph the pages use."""

import html.parser
import os
import pathlib
import re
import unittest

ROOT = pathlib.Path(os.environ["FERNHOLLOW_SOURCE_DIR"]).resolve()
WWW = ROOT / "www"
PAGES = ("index.html", "elements.html", "generic.html")


def site_files():
    return sorted(p.relative_to(WWW).as_posix() for p in WWW.rglob("*") if p.is_file())


class Page(html.parser.HTMLParser):
    """The parts of a page the checks need: ids, forms, links and glyph classes."""

    def __init__(self, text):
        super().__init__()
        self.ids, self.forms, self.links, self.glyphs = set(), [], [], set()
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "form":
            self.forms.append(attrs)
        for name in ("href", "src"):
            if attrs.get(name) is not None:
                self.links.append(attrs[name])
        self.glyphs.update(re.findall(r"\bicon-([a-z0-9-]+)", attrs.get("class") or ""))

    def handle_comment(self, data):
        # The old-browser branches are comments to a modern parser; their links count too.
        self.links.extend(re.findall(r'(?:href|src)="([^"]+)"', data))


class Layout(unittest.TestCase):
    def test_exactly_the_files_of_the_layout(self):
        files = site_files()
        groups = {}
        for f in files:
            groups.setdefault(f.rsplit("/", 1)[0] if "/" in f else "", []).append(f.rsplit("/", 1)[-1])
        self.assertEqual(len(files), 57, files)
        self.assertEqual(sorted(groups[""]), sorted(
            ["index.html", "elements.html", "generic.html", "favicon.ico", "LICENSE.txt", "README.txt"]))
        self.assertEqual(len(groups["assets/css"]), 4)
        self.assertTrue(all(n.endswith(".css") for n in groups["assets/css"]))
        self.assertIn("main.css", groups["assets/css"])
        self.assertEqual([n.rsplit(".", 1)[1] for n in groups["assets/css/images"]], ["svg"])
        fonts = groups["assets/fonts"]
        self.assertEqual(len({n.rsplit(".", 1)[0] for n in fonts}), 1, "one font, not several")
        self.assertEqual(sorted(n.rsplit(".", 1)[1] for n in fonts),
                         sorted(["eot", "svg", "ttf", "woff", "woff2", "otf"]))
        self.assertEqual(len(groups["assets/js"]), 6)
        self.assertEqual(len(groups["assets/js/ie"]), 2)
        self.assertTrue(all(n.endswith(".js") for n in groups["assets/js"] + groups["assets/js/ie"]))
        sass = [f for f in files if f.startswith("assets/sass/")]
        self.assertEqual(len(sass), 26)
        self.assertTrue(all(f.endswith(".scss") for f in sass))
        self.assertEqual(groups["images"], ["pic0%d.jpg" % i for i in range(1, 7)])
        known = {"", "assets/css", "assets/css/images", "assets/fonts", "assets/js", "assets/js/ie", "images"}
        self.assertEqual(sorted(g for g in groups if g not in known and not g.startswith("assets/sass")), [])

    def test_sizes_and_picture_formats(self):
        total = sum((WWW / f).stat().st_size for f in site_files())
        self.assertLess(total, 2 * 1024 * 1024)
        for i in range(1, 7):
            data = (WWW / ("images/pic0%d.jpg" % i)).read_bytes()
            with self.subTest(picture=i):
                self.assertLess(len(data), 100 * 1024)
                self.assertEqual(data[:3], b"\xff\xd8\xff")
                self.assertEqual(data[-2:], b"\xff\xd9")
        ico = (WWW / "favicon.ico").read_bytes()
        self.assertEqual(ico[:4], b"\x00\x00\x01\x00")
        self.assertGreaterEqual(int.from_bytes(ico[4:6], "little"), 2, "favicon at several sizes")

    def test_forms_and_no_data_endpoint(self):
        index = Page((WWW / "index.html").read_text())
        elements = Page((WWW / "elements.html").read_text())
        self.assertEqual([(f.get("method"), f.get("action")) for f in index.forms], [("post", "index.html")])
        self.assertEqual([(f.get("method"), f.get("action")) for f in elements.forms], [("post", "#")])
        for f in site_files():
            with self.subTest(file=f):
                self.assertNotIn(b"getdata.php", (WWW / f).read_bytes().lower())

    def test_every_link_reaches_a_file_or_an_anchor(self):
        pages = {name: Page((WWW / name).read_text()) for name in PAGES}
        refs = []  # (where, base folder, reference)
        for name, page in pages.items():
            refs += [(name, WWW, link) for link in page.links]
        for sheet in (WWW / "assets/css").glob("*.css"):
            for url in re.findall(r"url\(\s*['\"]?([^'\")]+)", sheet.read_text()):
                refs.append((sheet.name, sheet.parent, url))
        self.assertGreater(len(refs), 50)
        for where, base, ref in refs:
            if re.match(r"^[a-z]+:", ref):
                continue
            with self.subTest(where=where, ref=ref):
                path, _, anchor = ref.partition("#")
                path = path.split("?")[0]
                target = (base / path).resolve() if path else WWW / where
                self.assertTrue(target.is_file(), "no such file")
                self.assertTrue(str(target).startswith(str(WWW)), "leaves the site")
                if anchor and target.suffix == ".html":
                    self.assertIn(anchor, pages[target.name].ids)

    def test_font_formats_and_glyphs(self):
        fonts = WWW / "assets/fonts"
        stem = next(fonts.glob("*.ttf")).stem
        data = {ext: (fonts / (stem + "." + ext)).read_bytes() for ext in ("eot", "svg", "ttf", "woff", "woff2", "otf")}
        self.assertEqual(data["ttf"][:4], b"\x00\x01\x00\x00")
        self.assertEqual(data["otf"][:4], b"OTTO")
        self.assertEqual(data["woff"][:4], b"wOFF")
        self.assertEqual(data["woff2"][:4], b"wOF2")
        self.assertEqual(data["eot"][34:36], b"\x4c\x50", "EOT magic number")
        self.assertEqual(int.from_bytes(data["eot"][:4], "little"), len(data["eot"]), "EOT size field")
        glyph_map = dict(re.findall(r"^\s+([a-z0-9-]+): unquote\('\"\\\\([0-9a-f]+)\"'\)",
                                    (WWW / "assets/sass/libs/_glyphs.scss").read_text(), re.M))
        drawings = {p.stem for p in (ROOT / "scripts/site/glyphs").glob("*.svg")}
        self.assertEqual(set(glyph_map), drawings, "glyph map and drawings disagree")
        svg_font = data["svg"].decode()
        for name, code in glyph_map.items():
            with self.subTest(glyph=name):
                self.assertRegex(svg_font, r'glyph-name="%s"\s+unicode="&#x%s;"' % (name, code))
        used = set().union(*(Page((WWW / name).read_text()).glyphs for name in PAGES))
        self.assertGreater(len(used), 10)
        self.assertEqual(sorted(used - set(glyph_map)), [], "glyph classes without a glyph")


if __name__ == "__main__":
    unittest.main()
