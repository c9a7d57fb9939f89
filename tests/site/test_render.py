"""The three pages drawn by headless Chromium, from a loopback server, at the desktop
window's width (1024) and at a phone's (390): nothing wider than the page, every picture
loaded, the site font loaded and drawing its glyphs, no script error, every request
answered, on the phone the navigation drawer opening from its toggle, and the elements
page's table sorting and its form holding back a post with an empty required field."""

import functools
import http.server
import json
import os
import pathlib
import subprocess
import tempfile
import threading
import unittest

ROOT = pathlib.Path(os.environ["FERNHOLLOW_SOURCE_DIR"]).resolve()
CHROMIUM = os.environ.get("CHROMIUM", "chromium")
PAGES = ("index.html", "elements.html", "generic.html")
SIZES = ((1024, 600), (390, 844))

# Loads every page into a same-origin frame of the given size and reports what it found
# as JSON in #report once the fonts and pictures of every frame are done.
PROBE = r"""<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><pre id="report"></pre>
<script>
const jobs = %(jobs)s;
function inScroller(el) { return el.closest('.table-wrap, pre, .drawer, .drawer-shade'); }
async function inspect(frame, job) {
  const doc = frame.contentDocument, win = frame.contentWindow;
  await doc.fonts.ready;
  // The frame's load event came after every picture had loaded or failed.
  await Promise.all([...doc.images].map(img => img.complete ? null :
    new Promise(done => { img.onload = img.onerror = done; })));
  const width = doc.documentElement.clientWidth, docWidth = doc.documentElement.scrollWidth;
  const wide = [...doc.body.querySelectorAll('*')].filter(el => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && (box.right > width + 1 || box.left < -1) &&
      win.getComputedStyle(el).position !== 'fixed' && !inScroller(el);
  }).map(el => el.tagName.toLowerCase() + '.' + el.className);
  const broken = [...doc.images].filter(img => !img.complete || img.naturalWidth === 0).map(img => img.src);
  const faces = [...doc.fonts].filter(f => f.family.replace(/"/g, '') === 'FernGlyphs').map(f => f.status);
  // A glyph drawn with the site font has the font's advance (1 em); the fallback's differs.
  const probe = doc.createElement('span');
  probe.className = 'icon icon-pack';
  probe.style.fontSize = '100px';
  doc.body.appendChild(probe);
  const glyphFamily = win.getComputedStyle(probe, '::before').fontFamily;
  const glyphWidth = probe.getBoundingClientRect().width;
  probe.remove();
  let drawer = null;
  const toggle = doc.querySelector('.drawer-toggle');
  if (toggle && win.getComputedStyle(toggle).display !== 'none') {
    toggle.click();
    const panel = doc.querySelector('.drawer');
    drawer = {open: doc.body.classList.contains('drawer-open'),
              links: panel ? panel.querySelectorAll('a').length : 0,
              shown: panel ? win.getComputedStyle(panel).display : 'none'};
  }
  // The elements page's scripts: sorting its table by a column, and a post kept back
  // while a required field is empty.
  let scripts = null;
  if (job.page === 'elements.html' && !drawer) {
    const head = doc.querySelectorAll('table.sortable thead th')[2];
    const firstCount = () => doc.querySelector('table.sortable tbody tr').cells[2].textContent;
    head.click();
    const up = firstCount();
    head.click();
    const down = firstCount();
    const form = doc.querySelector('form[data-hints]');
    let posted = false;
    form.addEventListener('submit', event => { posted = !event.defaultPrevented; event.preventDefault(); });
    form.requestSubmit();
    const name = doc.getElementById('demo-name');
    scripts = {up, down, posted, invalid: name.getAttribute('aria-invalid'),
               hint: (doc.querySelector('.field-hint') || {}).textContent || ''};
    name.value = 'fern';
    form.requestSubmit();
    scripts.postedWhenFilled = posted;
  }
  return {page: job.page, width: job.width, docWidth, scripts,
          viewWidth: width, wide, broken, images: doc.images.length, faces,
          glyphFamily, glyphWidth, drawer};
}
Promise.all(jobs.map(job => new Promise(resolve => {
  const frame = document.createElement('iframe');
  frame.style.width = job.width + 'px';
  frame.style.height = job.height + 'px';
  frame.onload = () => inspect(frame, job).then(resolve, err => resolve({page: job.page, error: String(err)}));
  frame.src = 'www/' + job.page;
  document.body.appendChild(frame);
}))).then(results => { document.getElementById('report').textContent = JSON.stringify(results); });
</script></body></html>
"""


class Recorder(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_response(self, code, message=None):
        self.server.answers.append((self.path, code))
        super().send_response(code, message)


class Render(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.tmp.name)
        (root / "www").symlink_to(ROOT / "www")
        jobs = [{"page": p, "width": w, "height": h} for p in PAGES for (w, h) in SIZES]
        (root / "probe.html").write_text(PROBE % {"jobs": json.dumps(jobs)})

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Recorder, directory=str(root)))
        server.answers = []
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            profile = root / "profile"
            run = subprocess.run(
                [CHROMIUM, "--headless", "--disable-gpu", "--no-sandbox", "--disable-quic",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=%s" % profile, "--enable-logging=stderr",
                 "--virtual-time-budget=20000", "--dump-dom",
                 "http://127.0.0.1:%d/probe.html" % server.server_address[1]],
                capture_output=True, timeout=180, check=False)
        finally:
            server.shutdown()
            server.server_close()
        cls.stderr = run.stderr.decode(errors="replace")
        dom = run.stdout.decode()
        start = dom.find('<pre id="report">') + len('<pre id="report">')
        text = dom[start:dom.find("</pre>", start)]
        assert text, "no report from the probe page; chromium said:\n" + cls.stderr[-2000:]
        cls.results = json.loads(text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&"))
        cls.answers = [(p, c) for (p, c) in server.answers if p.startswith("/www/")]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_page_and_width_was_inspected(self):
        self.assertEqual(sorted((r["page"], r.get("width")) for r in self.results),
                         sorted((p, w) for p in PAGES for (w, _) in SIZES))
        for r in self.results:
            self.assertNotIn("error", r)

    def test_nothing_overflows(self):
        for r in self.results:
            with self.subTest(page=r["page"], width=r["width"]):
                self.assertEqual(r["wide"], [])
                self.assertLessEqual(r["docWidth"], r["viewWidth"])

    def test_pictures_load(self):
        for r in self.results:
            with self.subTest(page=r["page"], width=r["width"]):
                self.assertGreater(r["images"], 0)
                self.assertEqual(r["broken"], [])

    def test_icon_font_draws_its_glyphs(self):
        for r in self.results:
            with self.subTest(page=r["page"], width=r["width"]):
                self.assertIn("loaded", r["faces"])
                self.assertIn("FernGlyphs", r["glyphFamily"])
                self.assertAlmostEqual(r["glyphWidth"], 100, delta=1)

    def test_phone_drawer_opens(self):
        for r in self.results:
            with self.subTest(page=r["page"], width=r["width"]):
                if r["width"] < 736:
                    self.assertEqual(r["drawer"], {"open": True, "links": 4, "shown": "block"})
                else:
                    self.assertIsNone(r["drawer"])

    def test_elements_page_scripts_sort_and_hold_back_bad_posts(self):
        [r] = [r for r in self.results if r["page"] == "elements.html" and r["width"] == 1024]
        self.assertEqual(r["scripts"], {"up": "5", "down": "26", "posted": False, "invalid": "true",
                                        "hint": "Please fill this in.", "postedWhenFilled": True})

    def test_every_request_answered_and_no_script_error(self):
        self.assertGreater(len(self.answers), 15)
        # 304 is the browser revalidating a file an earlier frame fetched.
        self.assertEqual([a for a in self.answers if a[1] not in (200, 304)], [])
        fetched = {p for p, _ in self.answers}
        for needed in ("/www/assets/css/main.css", "/www/assets/fonts/fernglyphs.woff2",
                       "/www/assets/js/fern.js", "/www/images/pic02.jpg"):
            self.assertIn(needed, fetched)
        # Page console lines: an uncaught error, or a module that fern.js caught failing.
        console = [line for line in self.stderr.splitlines() if ":CONSOLE" in line]
        self.assertEqual([line for line in console if "Uncaught" in line or "fernhollow: module" in line], [])


if __name__ == "__main__":
    unittest.main()
