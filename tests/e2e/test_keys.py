"""The window's keys and mouse buttons, the kept zoom level and spell checking, under Xvfb.

The real shell loads pages from the test web server over real HTTPS. Keys and
buttons are real X input from xdotool into the shell's window; what they do is
seen where it lands: the server gets the page again (reload, with the cache
headers of a plain or a cache-bypassing reload), the page's width in CSS
pixels changes (zoom), an earlier page reports its load again (back and
forward), a page that was being loaded never shows (Escape), a misspelt
word gets the engine's red underline while correct words do not (screenshot),
and the shell's own widgets (the find bar, the zoom level) are read as a
screen reader reads them, through the accessibility service.
"""

import os
import sys
import threading
import time
import unittest

import harness

DATA_FOLDER = "io.velko.desktop.workspace-admin"
ZOOM_FILE = "zoom-level"


def is_bypass(request):
    """True for a request that asks every cache on the way to fetch anew."""
    headers = {k.lower(): v.lower() for k, v in request.headers.items()}
    return "no-cache" in headers.get("cache-control", "") or "no-cache" in headers.get("pragma", "")


class KeysTestCase(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def page(self, path, name, then="", body="", host=harness.APP_HOST):
        self.env.routes.page(path, "keys/page.html", host=host,
                             substitutions={"NAME": name, "THEN": then, "BODY": body})

    def start(self, dirs=None, extra_env=None):
        program = self.launch([self.shell], dirs=dirs, extra_env=extra_env)
        try:
            window = self.x.find_window(program.pid, 30)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{program.stderr()[-3000:]}") from None
        harness.wait_until(lambda: self.x.is_maximized(window), 15, "the window to be maximised")
        return program, window

    def expect(self, kind, program, timeout=30):
        try:
            return self.env.reports.expect(kind, timeout=timeout)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; shell alive={program.alive()} stderr:\n{program.stderr()[-3000:]}") \
                from None

    def key(self, window, *keys):
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", *keys])

    def click(self, window, button):
        self.x.run(["xdotool", "mousemove", "--window", str(window), "200", "300"])
        self.x.run(["xdotool", "click", str(button)])

    def close(self, program, window):
        self.x.close(window)
        self.assertEqual(program.wait(30), 0, f"stderr:\n{program.stderr()[-3000:]}")

    def shown_labels(self, program):
        """The texts of the labels of the shell's windows that are on screen."""
        return [n["name"] or n["text"] or "" for n in harness.accessible_nodes(self.env.accessible(program))
                if n["role"] == "label" and n["showing"]]

    def wait_label(self, program, text, timeout=15):
        seen = []

        def shown():
            seen[:] = self.shown_labels(program)
            return text in seen
        try:
            harness.wait_until(shown, timeout, f"a label {text!r} on screen", interval=0.2)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; labels shown: {seen!r}") from None


class Reload(KeysTestCase):
    def test_f5_and_ctrl_r_reload_and_their_shift_forms_bypass_the_cache(self):
        self.page(harness.PANEL_PATH, "panel")
        program, window = self.start()
        self.expect("panel", program)
        cases = [("F5", False), ("ctrl+r", False), ("shift+F5", True), ("ctrl+shift+r", True)]
        for keys, bypass in cases:
            with self.subTest(keys):
                self.env.requests.clear()
                self.key(window, keys)
                self.expect("panel", program)
                loads = self.env.requests_to(host=harness.APP_HOST, path=harness.PANEL_PATH)
                self.assertEqual(len(loads), 1, f"{keys}: the server did not get the page again once: {loads}")
                self.assertEqual(is_bypass(loads[0]), bypass,
                                 f"{keys}: cache headers {dict(loads[0].headers)}")
        self.assertTrue(self.env.reports.absent("panel", 1), "a key reloaded more than once")

    def test_ctrl_r_reloads_with_a_persian_keyboard_layout_active(self):
        # With the Persian group active the key where R lies gives the letter qaf;
        # the shortcut is still that key, as in every desktop program.
        self.x.run(["setxkbmap", "-layout", "us,ir"])
        self.addCleanup(self.x.run, ["setxkbmap", "-layout", "us"])
        self.page(harness.PANEL_PATH, "panel")
        program, window = self.start()
        self.expect("panel", program)
        self.env.requests.clear()
        self.key(window, "ctrl+Arabic_qaf")
        self.expect("panel", program)
        self.assertEqual(len(self.env.requests_to(host=harness.APP_HOST, path=harness.PANEL_PATH)), 1)


class Zoom(KeysTestCase):
    def latest_width(self):
        widths = [r["data"]["width"] for r in self.env.reports.all() if r["data"].get("kind") == "width"]
        return widths[-1] if widths else None

    def wait_width(self, window, level, what):
        # The page is as wide as the web view, which fills the window, in
        # pixels divided by the zoom level.
        want = self.x.size(window)[0] / level
        return harness.wait_until(lambda: (w := self.latest_width()) is not None and abs(w - want) <= 1.5 and w,
                                  15, f"{what}: a page width of about {want:.1f} (last {self.latest_width()})")

    def zoom_file(self, dirs):
        return os.path.join(dirs.data, DATA_FOLDER, ZOOM_FILE)

    def test_zoom_keys_change_the_page_width_in_steps_and_ctrl_0_resets(self):
        self.page(harness.PANEL_PATH, "panel")
        program, window = self.start()
        self.expect("panel", program)
        full = self.wait_width(window, 1.0, "at start")
        steps = [("ctrl+plus", 1.10), ("ctrl+equal", 1.25), ("ctrl+KP_Add", 1.50), ("ctrl+minus", 1.25),
                 ("ctrl+0", 1.00), ("ctrl+minus", 0.90), ("ctrl+KP_Subtract", 0.80), ("ctrl+minus", 0.67),
                 ("ctrl+0", 1.00)]
        for keys, level in steps:
            self.key(window, keys)
            width = self.wait_width(window, level, f"after {keys}")
            self.assertEqual(width < full, level > 1.0, f"{keys}: width {width}, at 100 % {full}")
        with open(self.zoom_file(program.dirs)) as f:
            self.assertEqual(f.read(), "1.00\n")

    def test_zoom_level_survives_a_restart_with_the_same_site_data(self):
        self.page(harness.PANEL_PATH, "panel")
        dirs = self.env.user_dirs()
        program, window = self.start(dirs)
        self.expect("panel", program)
        self.wait_width(window, 1.0, "at first start")
        self.key(window, "ctrl+plus")
        self.key(window, "ctrl+plus")
        self.wait_width(window, 1.25, "after zooming in twice")
        self.close(program, window)
        with open(self.zoom_file(dirs)) as f:
            self.assertEqual(f.read(), "1.25\n")
        self.env.reports.clear()

        again, window = self.start(dirs)
        self.expect("panel", again)
        self.wait_width(window, 1.25, "after the restart")
        self.key(window, "ctrl+0")
        self.wait_width(window, 1.0, "after ctrl+0")
        self.close(again, window)

        self.env.reports.clear()
        other, window = self.start()
        self.expect("panel", other)
        self.wait_width(window, 1.0, "with other site data")

    def test_a_changed_zoom_level_is_shown_for_a_moment(self):
        # In Persian the level is written with the locale's digits and percent sign.
        cases = [("C.UTF-8", ("110 %", "125 %", "100 %")), ("fa_IR.UTF-8", ("۱۱۰٪", "۱۲۵٪", "۱۰۰٪"))]
        for locale, texts in cases:
            with self.subTest(locale):
                self.env.reset()
                self.page(harness.PANEL_PATH, "panel")
                program, window = self.start(extra_env={"LANG": locale})
                self.expect("panel", program)
                self.wait_width(window, 1.0, "at start")
                self.assertFalse([t for t in self.shown_labels(program) if t in texts], "a zoom level before any zoom")
                for keys, text in zip(("ctrl+plus", "ctrl+plus", "ctrl+0"), texts):
                    self.key(window, keys)
                    self.wait_label(program, text, timeout=5)
                harness.wait_until(lambda: not [t for t in self.shown_labels(program) if t in texts], 10,
                                   "the zoom level to go again")

    def test_ctrl_wheel_zooms_and_the_plain_wheel_does_not(self):
        self.page(harness.PANEL_PATH, "panel", body='<div style="height: 5000px"></div>')
        program, window = self.start()
        self.expect("panel", program)
        self.wait_width(window, 1.0, "at start")
        self.x.run(["xdotool", "mousemove", "--window", str(window), "300", "300"])
        self.x.run(["xdotool", "click", "5"])
        self.x.run(["xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"])
        self.wait_width(window, 1.10, "after ctrl+wheel up")
        self.x.run(["xdotool", "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"])
        self.wait_width(window, 0.90, "after ctrl+wheel down twice")


class History(KeysTestCase):
    def test_alt_left_alt_right_and_mouse_buttons_8_and_9_go_back_and_forward(self):
        self.page(harness.PANEL_PATH, "first", then="location.href = '/app/second';")
        self.page("/app/second", "second")
        program, window = self.start()
        self.expect("first", program)
        self.expect("second", program)
        # The first page goes on to the second each time it loads; only history keeps it shown.
        self.page(harness.PANEL_PATH, "first")
        self.key(window, "alt+Left")
        self.expect("first", program)
        self.key(window, "alt+Right")
        self.expect("second", program)
        self.click(window, 8)
        self.expect("first", program)
        self.click(window, 9)
        self.expect("second", program)
        self.assertTrue(self.env.reports.absent("first", 1))


class Find(KeysTestCase):
    # Three matches in three paragraphs, whatever their case; the page reports
    # the paragraph that holds the selection whenever it changes, and the keys
    # that reach it.
    BODY = """<p id="first">An apple a day.</p><p id="second">Another APPLE here.</p>
<p id="third">The last apple.</p><p id="none">Nothing to find.</p>
<script>document.addEventListener('selectionchange', function () {
  var s = getSelection(), node = s.anchorNode, p = node && (node.nodeType === 1 ? node : node.parentElement);
  velkoReport({kind: 'selection', text: s.toString(), where: p ? p.id : ''});
});</script>"""

    def selected(self, program, where):
        """Waits for the selection to be the word in the paragraph `where`."""
        want = {"first": "apple", "second": "APPLE", "third": "apple"}[where]
        try:
            return harness.wait_until(
                lambda: (last := self.last_selection()) == (want, where) and last, 10,
                f"the match in the {where} paragraph to be selected (last {self.last_selection()})")
        except harness.HarnessError as exc:
            raise AssertionError(str(exc)) from None

    def last_selection(self):
        found = [r["data"] for r in self.env.reports.all() if r["data"].get("kind") == "selection"]
        return (found[-1]["text"], found[-1]["where"]) if found else None

    def find_entry(self, program):
        return [n for n in harness.accessible_nodes(self.env.accessible(program))
                if n["name"] == "Find in page" and n["role"] == "text"]

    def ctrl_f(self, window):
        # Control is held a moment before F, as a person presses it: the engine answers the page's
        # Control before the find bar takes the focus (pressed at once, a late answer is handed to
        # the bar, and the page's next key goes astray in the engine).
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "keydown", "ctrl", "sleep", "0.2", "key", "f", "keyup", "ctrl"])

    def test_ctrl_f_finds_counts_ctrl_g_moves_and_escape_closes(self):
        self.page(harness.PANEL_PATH, "panel", body=self.BODY)
        program, window = self.start()
        self.expect("panel", program)
        self.assertFalse([n for n in self.find_entry(program) if n["showing"]], "a find bar before Ctrl+F")
        self.ctrl_f(window)
        harness.wait_until(lambda: [n for n in self.find_entry(program) if n["showing"]], 10, "the find bar")
        self.x.run(["xdotool", "type", "--delay", "40", "apple"])
        self.wait_label(program, "1 of 3")
        self.selected(program, "first")
        steps = [("ctrl+g", "2 of 3", "second"), ("ctrl+g", "3 of 3", "third"), ("ctrl+g", "1 of 3", "first"),
                 ("shift+ctrl+g", "3 of 3", "third"), ("Return", "1 of 3", "first"),
                 ("shift+Return", "3 of 3", "third"), ("F3", "1 of 3", "first")]
        for keys, count, where in steps:
            with self.subTest(keys=keys, count=count):
                self.key(window, keys)
                self.wait_label(program, count)
                self.selected(program, where)
        # No key the bar took reached the page (the modifiers pressed on their own before Ctrl+F do).
        self.assertEqual([r["data"]["key"] for r in self.env.reports.all() if r["data"].get("kind") == "key"
                          and r["data"]["key"] not in ("Control", "Shift")], [])

        # A new document is searched again from its first match.
        self.key(window, "ctrl+g")
        self.wait_label(program, "2 of 3")
        self.selected(program, "second")
        self.env.reports.clear()
        self.key(window, "F5")
        self.expect("panel", program)
        self.wait_label(program, "1 of 3")
        self.selected(program, "first")

        self.x.run(["xdotool", "type", "--delay", "40", "z"])
        self.wait_label(program, "No matches")
        self.key(window, "Escape")
        harness.wait_until(lambda: not [n for n in self.find_entry(program) if n["showing"]], 10,
                           "the find bar to close")
        self.assertNotIn("No matches", self.shown_labels(program))
        # The page has the focus again: the next key is its own.
        self.key(window, "k")
        try:
            harness.wait_until(lambda: [r for r in self.env.reports.all() if r["data"].get("key") == "k"], 10,
                               "the page to get the k")
        except harness.HarnessError as exc:
            keys = [r["data"]["key"] for r in self.env.reports.all() if r["data"].get("kind") == "key"]
            raise AssertionError(f"{exc}; the page got {keys}; entry {self.find_entry(program)}") from None

        # Opened again, the bar searches its last text once more.
        self.ctrl_f(window)
        self.x.run(["xdotool", "key", "End", "BackSpace"])
        self.wait_label(program, "1 of 3")


    def test_escape_in_the_find_bar_closes_it_and_leaves_a_running_load_alone(self):
        release = threading.Event()
        self.addCleanup(release.set)
        loads = []

        def panel(request):
            # The second load (the reload below) waits until the test lets it go.
            loads.append(request)
            if len(loads) > 1:
                release.wait(20)
            with open(os.path.join(harness.PAGES_DIR, "keys", "page.html"), encoding="utf-8") as f:
                text = f.read()
            return harness.Response(text.replace("@NAME@", "panel").replace("@THEN@", "")
                                    .replace("@BODY@", f"<p>load {len(loads)}</p>"))

        self.env.routes.set(harness.PANEL_PATH, panel, host=harness.APP_HOST)
        program, window = self.start()
        self.expect("panel", program)
        self.ctrl_f(window)
        harness.wait_until(lambda: [n for n in self.find_entry(program) if n["showing"]], 10, "the find bar")
        self.key(window, "F5")
        harness.wait_until(lambda: len(loads) > 1, 15, "the reload to reach the server")
        self.key(window, "Escape")
        harness.wait_until(lambda: not [n for n in self.find_entry(program) if n["showing"]], 10,
                           "the find bar to close")
        release.set()
        # The reload was not stopped: its page arrives.
        self.expect("panel", program)

    def first_red_row(self, window):
        """The first row of the window's middle column that shows the page's red strip, or None."""
        shot = self.x.screenshot(window, os.path.join(self.env.root, f"find-{time.monotonic_ns()}.png"))
        width, height, rgba = self.x.png_rgba(shot)
        middle = width // 2
        for y in range(min(height, 400)):
            r, g, b = rgba[4 * (y * width + middle):4 * (y * width + middle) + 3]
            if r > 200 and g < 60 and b < 60:
                return y
        return None

    def test_the_find_bar_lies_above_the_page_which_cannot_draw_over_it(self):
        # The page paints its top edge red, above everything it has.
        cover = ('<div style="position:fixed;top:0;left:0;right:0;height:150px;background:#ff0000;'
                 'z-index:2147483647"></div>')
        self.page(harness.PANEL_PATH, "panel", body=cover)
        program, window = self.start()
        self.expect("panel", program)
        harness.wait_until(lambda: self.first_red_row(window) == 0, 15, "the page's red strip at the top")
        self.ctrl_f(window)
        harness.wait_until(lambda: [n for n in self.find_entry(program) if n["showing"]], 10, "the find bar")
        row = harness.wait_until(lambda: (y := self.first_red_row(window)) and y >= 30 and y, 15,
                                 f"the red strip below the find bar (first red row {self.first_red_row(window)})")
        self.assertLess(row, 150)
        self.key(window, "Escape")
        harness.wait_until(lambda: self.first_red_row(window) == 0, 15, "the page at the top once the bar is closed")


class Escape(KeysTestCase):
    def test_escape_stops_a_load_and_reaches_the_page_when_nothing_loads(self):
        release = threading.Event()
        self.addCleanup(release.set)

        def slow(request):
            release.wait(20)
            with open(os.path.join(harness.PAGES_DIR, "keys", "page.html"), encoding="utf-8") as f:
                text = f.read()
            return harness.Response(text.replace("@NAME@", "slow").replace("@THEN@", "").replace("@BODY@", ""))

        self.env.routes.set("/app/slow", slow, host=harness.APP_HOST)
        # The page goes to the slow page when N is pressed, so the load starts inside the page.
        self.page(harness.PANEL_PATH, "panel",
                  body="<script>document.addEventListener('keydown', function (e) {"
                       " if (e.key === 'n') location.href = '/app/slow'; });</script>")
        program, window = self.start()
        self.expect("panel", program)
        self.key(window, "Escape")
        key = self.expect("key", program)["data"]
        self.assertEqual((key["page"], key["key"]), ("panel", "Escape"), "the page did not get its Escape")

        self.key(window, "n")
        harness.wait_until(lambda: self.env.requests_to(path="/app/slow"), 15, "the slow page to be asked for")
        self.key(window, "Escape")
        time.sleep(0.5)  # the stop is not observable as such; give it the time a person would
        release.set()
        self.assertTrue(self.env.reports.absent("slow", 4), "the stopped load was shown after all")
        self.assertTrue(program.alive())
        escapes = [r for r in self.env.reports.all() if r["data"].get("key") == "Escape"]
        self.assertEqual(escapes, [], "the Escape that stopped the load reached the page as well")


class Spelling(KeysTestCase):
    # The two fields of pages/keys/spelling.html, in the page's pixels: (left, top, width, height).
    WRONG = (20, 20, 600, 80)
    RIGHT = (700, 20, 600, 80)

    def red_pixels(self, window, name):
        """Pixels of the engine's spelling underline (strong red) in each field of a screenshot."""
        shot = self.x.screenshot(window, os.path.join(self.env.root, f"spelling-{name}.png"))
        width, _, rgba = self.x.png_rgba(shot)
        counts = []
        for left, top, w, h in (self.WRONG, self.RIGHT):
            count = 0
            for y in range(top, top + h):
                row = (y * width) * 4
                for x in range(left, left + w):
                    r, g, b = rgba[row + 4 * x], rgba[row + 4 * x + 1], rgba[row + 4 * x + 2]
                    if r > 180 and g < 90 and b < 90:
                        count += 1
            counts.append(count)
        return counts

    def test_a_misspelt_word_is_underlined_and_correct_words_are_not(self):
        self.env.routes.page(harness.PANEL_PATH, "keys/spelling.html", host=harness.APP_HOST,
                             substitutions={"FOCUS": "wrong"})
        program, window = self.start(extra_env={"G_MESSAGES_DEBUG": "velko-workspace-admin"})
        self.expect("spelling-ready", program)
        self.assertEqual(self.red_pixels(window, "empty"), [0, 0], "red in the fields before any typing")
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "type", "--delay", "20", "Thiss sentense hass wrongg wordz "])
        self.key(window, "F2")
        self.expect("moved", program)
        self.x.run(["xdotool", "type", "--delay", "20", "This sentence has right words "])
        counts = harness.wait_until(lambda: (c := self.red_pixels(window, "typed"))[0] > 0 and c, 15,
                                    "a spelling underline in the field with misspelt words")
        time.sleep(1)  # the correct words have had the same time to be checked
        counts = self.red_pixels(window, "checked")
        self.assertGreater(counts[0], 0)
        self.assertEqual(counts[1], 0, f"correct English words were marked: {counts}")
        # The C locale has no language of its own, so English is the one checked
        # (GLib writes debug lines to standard output).
        self.assertIn("spell checking in en_US", program.stdout())


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
