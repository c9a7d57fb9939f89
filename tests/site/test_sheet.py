"""The committed main sheet is exactly what its sass sources compile to, and every one of
the 26 sources takes part in it (none is a dead file that only looks like a source)."""

import json
import os
import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(os.environ["FERNHOLLOW_SOURCE_DIR"]).resolve()
SASS = ROOT / "www/assets/sass"
SHEET = ROOT / "www/assets/css/main.css"


class MainSheet(unittest.TestCase):
    def test_committed_sheet_is_the_compiled_sources(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "main.css"
            # The script itself, so the options are the ones the sheet was made with.
            subprocess.run([str(ROOT / "scripts/site/build_css.sh"), str(out)], check=True)
            compiled = out.read_bytes()
        committed = SHEET.read_bytes()
        self.assertGreater(len(compiled), 1000)
        if compiled != committed:
            at = next((i for i, (a, b) in enumerate(zip(compiled, committed)) if a != b),
                      min(len(compiled), len(committed)))
            self.fail("www/assets/css/main.css differs from what assets/sass compiles to "
                      "(first difference on line %d); run scripts/site/build_css.sh"
                      % (compiled[:at].count(b"\n") + 1))

    def test_every_source_is_part_of_the_sheet(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "main.css"
            subprocess.run(["sassc", "--sourcemap=auto", str(SASS / "main.scss"), str(out)], check=True)
            sources = json.loads(out.with_suffix(".css.map").read_text())["sources"]
        used = {(pathlib.Path(tmp) / s).resolve() for s in sources}
        on_disk = {p.resolve() for p in SASS.rglob("*") if p.is_file()}
        self.assertEqual(len(on_disk), 26)
        self.assertEqual(sorted(map(str, on_disk - used)), [], "sources the sheet does not use")
        self.assertEqual(sorted(map(str, used - on_disk)), [], "sheet sources outside assets/sass")


if __name__ == "__main__":
    unittest.main()
