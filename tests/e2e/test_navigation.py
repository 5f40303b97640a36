"""Where the panel window goes: other sites, new windows, other schemes.

The real shell (built for the domain velko.test with the app host
app.velko.test) loads the panel over real HTTPS from the test server. What
the user sees of the shell's own widgets (the origin bar above a page, its
buttons, a pop-up window's bar, the context menu) is read and pressed through
the desktop's accessibility service (accessible_tree.py), which exposes exactly
the widgets on screen; clicks into the page are real pointer events from
xdotool, so links count as activated by the user. The tests without clicks
run on Wayland as well.

The desktop's default browser and its mail and phone handlers are stand-ins
that record their arguments (registered where GIO looks: a desktop entry in
the test's XDG data folder and mimeapps.list in its XDG config folder),
because the real programs cannot be observed from here.
"""

import json
import os
import subprocess
import sys
import unittest
import urllib.parse

import harness

RECORD = os.path.join(harness.E2E_DIR, "standins", "record.sh")
APP = f"https://{harness.APP_HOST}"
OTHER = f"https://{harness.OTHER_HOST}"

# Reports the page's size on load and on every resize, so a test clicks only
# once the page is laid out in the maximised window, and what a click did.
PAGE_HEAD = harness.REPORT_SCRIPT + """
<style>html, body { margin: 0; height: 100%; overflow: hidden; }
.third { position: fixed; left: 0; right: 0; height: 33.3vh; display: block; }</style>
<script>
function velkoSize(kind) {
  velkoReport({kind: kind, w: innerWidth, h: innerHeight, href: location.href,
               api: typeof window.__VELKO_SHELL__});
}
addEventListener('pageshow', function (e) { velkoSize('shown'); });
addEventListener('resize', function () { velkoSize('size'); });
</script>
"""


def page(body, script=""):
    return f"<!doctype html><html><head><meta charset=utf-8><title>t</title>{PAGE_HEAD}<script>{script}</script></head>" \
           f"<body>{body}</body></html>"


def thirds(*links):
    """Three links filling the top, middle and bottom third of the page: (href, target) each."""
    parts = []
    for index, (href, target) in enumerate(links):
        target_attr = f' target="{target}"' if target else ""
        parts.append(f'<a class="third" id="l{index}" style="top:{index * 33.3}vh" href="{href}"{target_attr}>link {index}</a>')
    return "".join(parts)


class NavigationTestCase(harness.EnvironmentTestCase):
    """One environment per class; every start gets stand-in handlers for the web, mail, phone and messages."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self, lang="C.UTF-8"):
        dirs = self.env.user_dirs()
        self.handler_log = os.path.join(dirs.root, "handlers.log")
        folder = os.path.join(dirs.root, "stand-ins")
        applications = os.path.join(dirs.data, "applications")
        os.makedirs(applications, exist_ok=True)
        schemes = {"browser": ("http", "https"), "mail": ("mailto",), "phone": ("tel", "sms")}
        defaults = []
        for name, handled in schemes.items():
            program = harness.install_program(
                folder, f"standin-{name}",
                f"#!/bin/sh\n. '{RECORD}'\nVELKO_STANDIN_LOG='{self.handler_log}'\nvelko_record {name} \"$@\"\n")
            with open(os.path.join(applications, f"standin-{name}.desktop"), "w") as entry:
                entry.write("[Desktop Entry]\nType=Application\nName=Stand-in " + name + "\n"
                            f"Exec={program} %u\nNoDisplay=true\n"
                            "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in handled) + "\n")
            defaults += [f"x-scheme-handler/{s}=standin-{name}.desktop" for s in handled]
        with open(os.path.join(dirs.config, "mimeapps.list"), "w") as mimeapps:
            mimeapps.write("[Default Applications]\n" + "\n".join(defaults) + "\n")
        program = self.launch([self.shell], dirs=dirs, extra_env={"G_MESSAGES_DEBUG": "all", "LANG": lang})
        self.program = program
        return program

    # ------------------------------------------------------------------ helpers

    def fail_with_log(self, exc):
        raise AssertionError(f"{exc}; shell alive={self.program.alive()} stderr:\n{self.program.stderr()[-4000:]}") \
            from None

    def expect(self, kind, timeout=30, where=None):
        try:
            return self.env.reports.expect(kind, timeout=timeout, where=where)["data"]
        except harness.HarnessError as exc:
            self.fail_with_log(exc)

    def handed(self):
        """[(stand-in, [arguments])] in the order the desktop started them."""
        if not os.path.exists(self.handler_log):
            return []
        with open(self.handler_log) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [(line["program"], [bytes.fromhex(a).decode("utf-8", "replace") for a in line["argv_hex"]])
                for line in lines]

    def wait_handed(self, count):
        try:
            return harness.wait_until(lambda: len(self.handed()) >= count and self.handed(), 20,
                                      f"{count} hand-offs to the desktop (so far {self.handed()})")
        except harness.HarnessError as exc:
            self.fail_with_log(exc)

    def windows(self):
        """The shell's windows as the accessibility service shows them: [{"title", "nodes": [flat nodes]}]."""
        def flat(node, depth, out):
            out.append({"role": node["role"], "name": node["name"] or "", "showing": node["showing"],
                        "depth": depth})
            for child in node["children"]:
                flat(child, depth + 1, out)
            return out
        return [{"title": top["name"] or "", "nodes": flat(top, 0, [])} for top in self.env.accessible(self.program)]

    def press(self, name, role="push button"):
        """Presses the shell's button (or menu item) of that name as a screen reader user does."""
        try:
            self.env.press_accessible(self.program, role, name)
        except harness.HarnessError as exc:
            self.fail_with_log(exc)

    def bar_texts(self, window):
        """The texts and buttons of the origin bar as the user sees them, or None when no bar is shown."""
        for index, node in enumerate(window["nodes"]):
            if node["role"] == "info bar":
                if not node["showing"]:
                    return None
                texts = []
                for inner in window["nodes"][index + 1:]:
                    if inner["depth"] <= node["depth"]:
                        break
                    if inner["showing"] and inner["name"] and inner["role"] in ("label", "push button"):
                        texts.append((inner["role"], inner["name"]))
                return texts
        return None

    def panel_bar(self):
        windows = [w for w in self.windows() if w["title"] == harness.WINDOW_TITLE]
        self.assertEqual(len(windows), 1, windows)
        return self.bar_texts(windows[0])

    def wait_bar(self, expected, what):
        try:
            harness.wait_until(lambda: self.panel_bar() == expected, 15, what)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}: the bar shows {self.panel_bar()}") from None

    def panel_window(self):
        try:
            return self.x.find_window(self.program.pid)
        except harness.HarnessError as exc:
            self.fail_with_log(exc)

    def laid_out(self, window):
        """Waits until the page fills the maximised window; returns the page's last size report."""
        harness.wait_until(lambda: self.x.is_maximized(window), 15, "the window to be maximised")
        _, _, width, _ = self.x.geometry(window)
        report = self.expect("shown")
        while report["w"] != width:
            report = self.expect("size", timeout=15)
        return report

    def click(self, window, fraction_y, button=1, ctrl=False):
        """A real pointer click at the horizontal middle of the window, fraction_y down its height."""
        _, _, width, height = self.x.geometry(window)
        argv = ["xdotool", "mousemove", "--window", str(window), str(width // 2), str(int(height * fraction_y))]
        if ctrl:
            argv += ["keydown", "ctrl", "click", str(button), "keyup", "ctrl"]
        else:
            argv += ["click", str(button)]
        self.x.run(argv)


class OutsideThePanel(NavigationTestCase):
    def serve(self, first_target):
        # The panel goes to first_target on its first load only; the marker
        # lives in the session, so the panel shown again stays.
        script = ("addEventListener('load', function () { if (!sessionStorage.getItem('went')) {"
                  " sessionStorage.setItem('went', '1');"
                  f" velkoReport({{kind: 'leaving'}}).then(function () {{ location.href = {json.dumps(first_target)}; }});"
                  " } });")
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        self.env.routes.set("/x", page("<p>other</p>"))

    def test_page_outside_the_panel_shows_its_real_origin_and_back_to_the_panel_returns(self):
        # The look-alike host is reached through a redirect of the panel's
        # own server: the bar names where the user really is.
        cases = [
            ("https, through a redirect to a look-alike", f"{APP}/go-lookalike", f"https://{harness.LOOKALIKE_HOST}",
             False),
            ("plain http", f"http://{harness.OTHER_HOST}/x?q=1", f"http://{harness.OTHER_HOST}", True),
        ]
        self.env.routes.set("/go-lookalike", harness.Response(
            b"", status=302, headers={"Location": f"https://{harness.LOOKALIKE_HOST}/x"}), host=harness.APP_HOST)
        for label, target, origin, insecure in cases:
            with self.subTest(label):
                self.env.reset()
                self.env.routes.set("/go-lookalike", harness.Response(
                    b"", status=302, headers={"Location": f"https://{harness.LOOKALIKE_HOST}/x"}),
                    host=harness.APP_HOST)
                self.serve(target)
                self.start()
                self.expect("leaving", where=harness.APP_HOST)
                other = self.expect("shown", where=origin.split("//")[1])
                self.assertEqual(other["href"].split("/x")[0], origin)
                expected = [("label", origin)] + ([("label", "Not secure")] if insecure else []) + \
                           [("push button", "Open in browser"), ("push button", "Back to the panel")]
                self.wait_bar(expected, f"the origin bar for {origin}")
                self.env.reports.clear()
                self.press("Back to the panel")
                back = self.expect("shown", where=harness.APP_HOST)
                self.assertEqual(back["href"], harness.PANEL_URL)
                self.wait_bar(None, "the bar to go with the panel shown again")
                self.assertEqual(self.handed(), [], "Back to the panel handed something to the desktop")

    def test_open_in_browser_hands_the_exact_address_to_the_browser_and_shows_the_panel(self):
        address = f"{OTHER}/x?a=1&b=%20two#part"
        self.serve(address)
        self.start()
        self.expect("leaving", where=harness.APP_HOST)
        self.expect("shown", where=harness.OTHER_HOST)
        self.wait_bar([("label", OTHER), ("push button", "Open in browser"), ("push button", "Back to the panel")],
                      "the origin bar")
        self.env.reports.clear()
        self.press("Open in browser")
        self.assertEqual(self.wait_handed(1), [("browser", [address])])
        self.assertEqual(self.expect("shown", where=harness.APP_HOST)["href"], harness.PANEL_URL)
        self.wait_bar(None, "the bar to go with the panel shown again")


    def test_a_sign_in_through_another_site_comes_back_to_the_panel_without_the_bar(self):
        # The identity provider's page sends the user back, as a sign-in does.
        self.serve(f"{OTHER}/signin")
        back_to = f"{APP}{harness.PANEL_PATH}?standalone=1&signed-in=1"
        signin = page("<p>sign in</p>", f"addEventListener('load', function () {{ setTimeout(function () {{"
                                        f" location.href = {json.dumps(back_to)}; }}, 300); }});")
        self.env.routes.set("/signin", signin, host=harness.OTHER_HOST)
        self.start()
        self.expect("leaving", where=harness.APP_HOST)
        self.expect("shown", where=harness.OTHER_HOST)
        # (The panel's first document may have reported itself before it left.)
        shown = self.expect("shown", where=harness.APP_HOST)
        if shown["href"] == harness.PANEL_URL:
            shown = self.expect("shown", where=harness.APP_HOST)
        self.assertEqual(shown["href"], back_to)
        self.wait_bar(None, "the bar to go once the panel is back")
        self.assertEqual(self.handed(), [])

    @harness.x11_only("reads the window's pixels through the X tools")
    def test_a_page_drawing_at_its_top_edge_or_going_full_screen_stays_below_the_bar(self):
        # The page fills its top edge with red, above everything it has, and
        # then takes the whole screen; the bar is still seen in full above the red.
        cover = ('<div style="position:fixed;top:0;left:0;right:0;height:150px;background:#ff0000;'
                 'z-index:2147483647"></div>')
        self.serve(f"{OTHER}/cover")
        self.env.routes.set("/cover", page(cover, "addEventListener('load', function () {"
                                                  " requestAnimationFrame(function () { requestAnimationFrame("
                                                  "function () { velkoReport({kind: 'painted'}); }); }); });"
                                                  "addEventListener('click', function () {"
                                                  " document.documentElement.requestFullscreen().then(function () {"
                                                  " velkoReport({kind: 'full screen'}); }); });"),
                            host=harness.OTHER_HOST)
        self.start()
        self.expect("painted", where=harness.OTHER_HOST)
        self.wait_bar([("label", OTHER), ("push button", "Open in browser"), ("push button", "Back to the panel")],
                      "the origin bar")
        window = self.panel_window()

        def red_rows():
            shot = self.x.screenshot(window, os.path.join(self.env.root, "cover.png"))
            width, height, rgba = harness.png_rgba(shot)
            middle = width // 2
            rows = []
            for y in range(min(height, 400)):
                r, g, b = rgba[4 * (y * width + middle):4 * (y * width + middle) + 3]
                rows.append(r > 200 and g < 60 and b < 60)
            return rows if True in rows else None
        for state in ("in the window", "full screen"):
            with self.subTest(state):
                if state == "full screen":
                    harness.wait_until(lambda: self.x.is_maximized(window), 15, "the window to be maximised")
                    self.click(window, 0.6)
                    self.expect("full screen", where=harness.OTHER_HOST)
                    harness.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in self.x.wm_state(window), 15,
                                       "the window to go full screen")
                rows = harness.wait_until(red_rows, 15, "the page's red strip on screen")
                first_red = rows.index(True)
                # Above the red lies the bar, at least a line of text high, and none of it red.
                self.assertGreaterEqual(first_red, 24, "the page drew over the top of the window")
                self.assertNotIn(True, rows[:first_red])
                # And the page's strip is seen whole: the page lies below the bar, none of it hidden under it.
                run = rows[first_red:].index(False) if False in rows[first_red:] else len(rows) - first_red
                self.assertEqual(run, 150, "the page's 150 px strip is not shown whole below the bar")
                self.wait_bar([("label", OTHER), ("push button", "Open in browser"),
                               ("push button", "Back to the panel")], "the origin bar")

    def test_a_page_outside_the_panel_is_logged_by_its_origin_and_never_its_path_or_query(self):
        secret_path, secret_query = "private-path-7c1e", "private-query-52d0"
        self.serve(f"{OTHER}/{secret_path}?{secret_query}=1#private-part")
        self.env.routes.set(f"/{secret_path}", page("<p>other</p>"), host=harness.OTHER_HOST)
        program = self.start()
        self.expect("leaving", where=harness.APP_HOST)
        self.expect("shown", where=harness.OTHER_HOST)
        line = f"The window shows a page outside the panel, of {OTHER}"
        try:
            harness.wait_until(lambda: line in program.stderr(), 15, "the log line of the page outside the panel")
        except harness.HarnessError as exc:
            self.fail_with_log(exc)
        # Debug detail is on (start() asks for all of it), and still nothing names more than the origin.
        log = program.stdout() + program.stderr()
        for secret in (secret_path, secret_query, "private-part"):
            self.assertFalse(secret in log, [line for line in log.splitlines() if secret in line])
        # The panel's own page is no such page.
        self.assertNotIn("outside the panel, of " + APP, log)
        self.assertEqual(log.count(line), 1, log[-3000:])

    def test_the_bar_speaks_persian_right_to_left_under_a_persian_locale_with_the_origin_left_to_right(self):
        done = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=30)
        if "fa_ir.utf8" not in done.stdout.lower():
            raise harness.HarnessError("the locale fa_IR.UTF-8 is not installed; scripts/deps.sh all compiles it")
        origin = f"http://{harness.OTHER_HOST}"
        self.serve(f"{origin}/x")
        program = self.start(lang="fa_IR.UTF-8")
        self.expect("leaving", where=harness.APP_HOST)
        self.expect("shown", where=harness.OTHER_HOST)
        back, browser, insecure = "بازگشت به پنل", "باز کردن در مرورگر", "ناامن"
        self.wait_bar([("label", origin), ("label", insecure), ("push button", browser), ("push button", back)],
                      "the origin bar in Persian")
        # As a screen reader reads it: the words right to left, the origin left to right.
        directions = {n["text"]: n["direction"] for n in harness.accessible_nodes(self.env.accessible(program))
                      if n["role"] == "label" and n["text"] in (origin, insecure)}
        self.assertEqual(directions, {origin: "ltr", insecure: "rtl"})
        self.env.reports.clear()
        self.press(back)
        self.assertEqual(self.expect("shown", where=harness.APP_HOST)["href"], harness.PANEL_URL)
        self.wait_bar(None, "the bar to go with the panel shown again")


@harness.x11_only("clicks into the page with the X tools")
class LinksOpenedApart(NavigationTestCase):
    def test_links_the_user_opens_apart_go_to_the_browser_and_the_panel_stays(self):
        # target=_blank, middle click and Ctrl+click on links to another site.
        links = [(f"{OTHER}/x?how=blank", "_blank"), (f"{OTHER}/x?how=middle", None), (f"{OTHER}/x?how=ctrl", None)]
        self.env.routes.set(harness.PANEL_PATH, page(thirds(*links)), host=harness.APP_HOST)
        self.start()
        window = self.panel_window()
        self.laid_out(window)
        clicks = [dict(fraction_y=1 / 6), dict(fraction_y=3 / 6, button=2), dict(fraction_y=5 / 6, ctrl=True)]
        for count, ((href, _), click) in enumerate(zip(links, clicks), start=1):
            self.click(window, **click)
            self.assertEqual(self.wait_handed(count)[-1], ("browser", [href]))
        # The panel is the same document at the same address, in the only window.
        self.assertTrue(self.env.reports.absent("shown", 1.0), "the panel was loaded again")
        self.env.reports.clear()
        self.x.unmaximize(window)
        size = self.expect("size")
        self.assertEqual(size["href"], harness.PANEL_URL)
        self.assertEqual(self.x.windows_of(self.program.pid), [window])
        self.assertEqual(self.env.requests_to(host=harness.OTHER_HOST), [], "the shell itself loaded the other site")
        self.assertIsNone(self.panel_bar())


    def test_context_menu_opens_web_links_in_the_browser_and_has_no_new_window_or_developer_entry(self):
        link = f"{OTHER}/x?from=menu"
        self.env.routes.set(harness.PANEL_PATH, page(thirds((link, None), ("#", None), ("#", None))),
                            host=harness.APP_HOST)
        self.start()
        window = self.panel_window()
        self.laid_out(window)
        self.click(window, 1 / 6, button=3)

        def menu_items():
            return [n["name"] for w in self.windows() for n in w["nodes"]
                    if n["role"] == "menu item" and n["showing"] and n["name"]]
        try:
            items = harness.wait_until(lambda: "Open Link in Browser" in menu_items() and menu_items(), 15,
                                       "the context menu with Open Link in Browser")
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}: the menu shows {menu_items()}") from None
        # What works stays: opening in place, saving and copying the link.
        for kept in ("Open Link", "Download Linked File", "Copy Link Location"):
            self.assertIn(kept, items)
        for absent in ("Open Link in New Window", "Inspect Element"):
            self.assertNotIn(absent, items)
        self.press("Open Link in Browser", role="menu item")
        self.assertEqual(self.wait_handed(1), [("browser", [link])])
        self.assertEqual(self.env.requests_to(host=harness.OTHER_HOST), [])
        self.assertTrue(self.env.reports.absent("shown", 1.0), "the panel was loaded again")


    def test_context_menu_of_a_mail_link_and_of_an_image_has_no_new_window_entry(self):
        # Neither a link that is no web address nor an image is handed to the browser, so their
        # "in New Window" entries are not replaced but have to go.
        image = "data:image/svg+xml," + urllib.parse.quote(
            "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>")
        body = thirds(("mailto:admin@velko.test", None)) + \
            f'<img class="third" style="top:66.6vh; width:100%" src="{image}" alt="chart">'
        self.env.routes.set(harness.PANEL_PATH, page(body), host=harness.APP_HOST)
        self.start()
        window = self.panel_window()
        self.laid_out(window)
        for fraction_y, wanted, kept, absent in (
                (1 / 6, "Copy Link Location", "Open Link", ("Open Link in New Window", "Open Link in Browser")),
                (5 / 6, "Copy Image", "Save Image As", ("Open Image in New Window",))):
            self.click(window, fraction_y, button=3)
            try:
                items = harness.wait_until(lambda: wanted in (shown := self.menu_items()) and shown, 15,
                                           f"the context menu with {wanted}")
            except harness.HarnessError as exc:
                raise AssertionError(f"{exc}: the menu shows {self.menu_items()}") from None
            self.assertIn(kept, items)
            for entry in absent:
                self.assertNotIn(entry, items)
            self.x.run(["xdotool", "key", "Escape"])
            harness.wait_until(lambda: wanted not in self.menu_items(), 10, "the context menu to close")
        self.assertTrue(self.env.reports.absent("shown", 1.0), "the panel was loaded again")


    # The desktop's clipboard as another program reads it: GTK in a process of its own on the same display.
    READ_CLIPBOARD = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
                      " text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text();"
                      " print(text if text is not None else '', end='')")

    def clipboard(self):
        # The reader stays away from the accessibility service, which the test reads the shell through.
        done = subprocess.run(["/usr/bin/python3", "-c", self.READ_CLIPBOARD], capture_output=True, text=True,
                              timeout=15, check=True, env=dict(self.x.env, NO_AT_BRIDGE="1"))
        return done.stdout

    def menu_items(self):
        return [n["name"] for w in self.windows() for n in w["nodes"]
                if n["role"] == "menu item" and n["showing"] and n["name"]]

    def open_menu(self, window, wanted):
        self.click(window, 1 / 2, button=3)
        try:
            return harness.wait_until(lambda: wanted in (items := self.menu_items()) and items, 15,
                                      f"the context menu with {wanted}")
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}: the menu shows {self.menu_items()}") from None

    def test_context_menu_copies_the_panel_pages_address_and_is_without_it_outside_the_panel(self):
        # N sends the page elsewhere by script, which the window shows with its origin bar.
        script = ("addEventListener('keydown', function (e) {"
                  f" if (e.key === 'n') location.href = {json.dumps(OTHER + '/x')}; }});")
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        self.env.routes.set("/x", page("<p>other</p>"))
        self.start()
        window = self.panel_window()
        self.laid_out(window)
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.assertEqual(self.clipboard(), "", "the clipboard holds something before the copy")
        self.open_menu(window, "Copy Page Address")
        self.press("Copy Page Address", role="menu item")
        text = harness.wait_until(lambda: self.clipboard(), 10, "the clipboard to hold text")
        self.assertEqual(text, harness.PANEL_URL)

        self.x.run(["xdotool", "key", "n"])
        self.expect("shown", where=harness.OTHER_HOST)
        self.wait_bar([("label", OTHER), ("push button", "Open in browser"), ("push button", "Back to the panel")],
                      "the origin bar")
        items = self.open_menu(window, "Reload")
        self.assertNotIn("Copy Page Address", items)
        self.x.run(["xdotool", "key", "Escape"])


@harness.x11_only("clicks into the page and reads the windows with the X tools")
class Popups(NavigationTestCase):
    POPUP_SCRIPT = """
addEventListener('load', async function () {
  var outcome;
  try {
    outcome = {outcome: 'resolved', value: await window.__VELKO_SHELL__.invoke('tts_available')};
  } catch (e) {
    outcome = {outcome: 'rejected', value: String(e && e.message !== undefined ? e.message : e)};
  }
  velkoReport({kind: 'popup', href: location.href, opener: !!window.opener, call: outcome,
               api: typeof window.__VELKO_SHELL__, w: innerWidth, h: innerHeight});
});
addEventListener('click', function () {
  if (window.opener) window.opener.postMessage({from: location.origin}, '*');
  window.close();
});
"""
    PANEL_SCRIPT = """
addEventListener('message', function (e) {
  velkoReport({kind: 'message', origin: e.origin, data: e.data});
});
addEventListener('click', function (e) {
  var w;
  if (e.clientY < innerHeight / 3) {
    w = window.open('@SAME@', 'same', 'width=500,height=400');
  } else if (e.clientY < 2 * innerHeight / 3) {
    // Opened blank, then sent on, as sign-in flows do.
    w = window.open('', 'signin');
    w.location = '@FOREIGN@';
  } else {
    w = window.open('@SAME@?alone', '_blank', 'noopener');
  }
  velkoReport({kind: 'opened', got: w !== null});
});
"""

    def serve(self):
        script = self.PANEL_SCRIPT.replace("@SAME@", f"{APP}/popup").replace("@FOREIGN@", f"{OTHER}/popup")
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        self.env.routes.set("/popup", page("<p>pop-up</p>", self.POPUP_SCRIPT))

    def popup_window(self, panel):
        def others():
            return [w for w in self.x.windows_of(self.program.pid) if w != panel]
        try:
            return harness.wait_until(others, 20, "a pop-up window")[0]
        except harness.HarnessError as exc:
            self.fail_with_log(exc)

    def test_script_windows_open_as_popups_with_their_bar_talk_to_the_opener_close_and_get_no_commands(self):
        # With noopener too: the window still opens, only without window.opener.
        self.serve()
        self.start()
        panel = self.panel_window()
        self.laid_out(panel)
        # (label, where to click, origin, window size, address, whether window.open returns it and it has an opener)
        cases = [("same origin, with a size", 1 / 6, APP, (500, 400), f"{APP}/popup", True),
                 ("another site, opened blank first", 3 / 6, OTHER, (800, 600), f"{OTHER}/popup", True),
                 ("noopener", 5 / 6, APP, (800, 600), f"{APP}/popup?alone", False)]
        for label, where, origin, size, href, related in cases:
            with self.subTest(label):
                self.click(panel, where)
                self.assertEqual(self.expect("opened", where=harness.APP_HOST)["got"], related)
                popup = self.popup_window(panel)
                data = self.expect("popup", where=origin.split("//")[1])
                self.assertEqual(data["href"], href)
                self.assertEqual(data["opener"], related, "window.opener")
                # Its label is not the panel's: even the panel's own origin is refused.
                self.assertEqual(data["api"], "object")
                self.assertEqual(data["call"], {"outcome": "rejected", "value": "Command tts_available not allowed by ACL"})
                self.assertEqual(self.x.size(popup), size)
                transient = self.x.run(["xprop", "-id", str(popup), "WM_TRANSIENT_FOR"]).stdout
                self.assertIn(hex(panel), transient)
                harness.wait_until(lambda: self.x.title(popup) == "t", 10, f"the pop-up titled by its document")
                shown = [w for w in self.windows() if w["title"] == "t"]
                self.assertEqual(len(shown), 1, shown)
                self.assertEqual(self.bar_texts(shown[0]), [("label", origin)])
                self.assertIsNone(self.panel_bar())
                # A click in the pop-up posts to the opener, if it has one, and closes it.
                _, _, width, height = self.x.geometry(popup)
                self.x.run(["xdotool", "mousemove", "--window", str(popup), str(width // 2), str(height // 2),
                            "click", "1"])
                if related:
                    message = self.expect("message", where=harness.APP_HOST)
                    self.assertEqual((message["origin"], message["data"]), (origin, {"from": origin}))
                harness.wait_until(lambda: self.x.windows_of(self.program.pid) == [panel], 15,
                                   "window.close() to close the pop-up")

    def test_a_popup_is_logged_with_its_opener_and_its_origin_and_never_its_path_or_query(self):
        secret_path, secret_query = "private-path-9a3b", "private-query-e41f"
        script = ("addEventListener('click', function () {"
                  f" var w = window.open('{OTHER}/{secret_path}?{secret_query}=1', 'p', 'width=400,height=300');"
                  " velkoReport({kind: 'opened', got: w !== null}); });")
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        self.env.routes.set(f"/{secret_path}", page("<p>pop-up</p>"), host=harness.OTHER_HOST)
        program = self.start()
        panel = self.panel_window()
        self.laid_out(panel)
        self.click(panel, 0.5)
        self.assertTrue(self.expect("opened", where=harness.APP_HOST)["got"])
        self.expect("shown", where=harness.OTHER_HOST)
        lines = [f"A page of {APP} opened a pop-up window", f"A pop-up window shows a page of {OTHER}"]
        try:
            harness.wait_until(lambda: all(line in program.stderr() for line in lines), 15,
                               "the log lines of the pop-up")
        except harness.HarnessError as exc:
            self.fail_with_log(exc)
        log = program.stdout() + program.stderr()
        for secret in (secret_path, secret_query):
            self.assertFalse(secret in log, [line for line in log.splitlines() if secret in line])
        # A pop-up is not the panel window: its page is logged as the pop-up's only.
        self.assertNotIn("outside the panel", log)

    def test_popups_close_with_the_panel_window_and_the_shell_exits_0(self):
        self.serve()
        self.start()
        panel = self.panel_window()
        self.laid_out(panel)
        self.click(panel, 0.25)
        self.popup_window(panel)
        self.expect("popup", where=harness.APP_HOST)
        self.x.close(panel)
        self.assertEqual(self.program.wait(30), 0, self.program.stderr()[-3000:])
        self.assertEqual(self.x.windows_of(self.program.pid), [])

    def test_in_scope_links_the_user_opens_apart_open_as_popups(self):
        links = [(f"{APP}/popup", "_blank"), (f"{APP}/popup", None)]
        self.env.routes.set(harness.PANEL_PATH, page(thirds(*links), "addEventListener('message', function(){})"),
                            host=harness.APP_HOST)
        self.env.routes.set("/popup", page("<p>pop-up</p>", self.POPUP_SCRIPT))
        self.start()
        panel = self.panel_window()
        self.laid_out(panel)
        for label, click in [("target=_blank", dict(fraction_y=1 / 6)), ("middle click", dict(fraction_y=3 / 6, button=2))]:
            with self.subTest(label):
                self.click(panel, **click)
                popup = self.popup_window(panel)
                data = self.expect("popup", where=harness.APP_HOST)
                self.assertEqual(data["href"], f"{APP}/popup")
                self.assertEqual(data["call"]["outcome"], "rejected")
                self.assertEqual(self.x.size(popup), (800, 600))
                self.x.run(["wmctrl", "-i", "-c", hex(popup)])
                harness.wait_until(lambda: self.x.windows_of(self.program.pid) == [panel], 15, "the pop-up to close")
        self.assertEqual(self.handed(), [])


class OtherSchemes(NavigationTestCase):
    def test_mail_phone_and_message_addresses_go_to_the_desktop_and_others_are_ignored(self):
        handed = [("mail", "mailto:someone@example.test?subject=Hello%20there"), ("phone", "tel:+4930123456"),
                  ("phone", "sms:+4930123456")]
        ignored = ["file:///etc/hostname", "zoommtg://zoom.us/join?confno=1", "data:text/html,<p>data</p>",
                   "velkounknown:thing"]
        steps = [uri for _, uri in handed] + ignored
        script = ("addEventListener('load', function () {"
                  f" var steps = {json.dumps(steps)}, i = 0;"
                  " function next() {"
                  "  if (i < steps.length) { location.href = steps[i++]; setTimeout(next, 300); return; }"
                  "  setTimeout(function () { velkoReport({kind: 'done', href: location.href}); }, 500);"
                  " }"
                  " next();"
                  "});")
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        self.start()
        self.expect("shown", where=harness.APP_HOST)
        done = self.expect("done", where=harness.APP_HOST)
        self.assertEqual(done["href"], harness.PANEL_URL)
        got = self.wait_handed(3)
        self.assertEqual(sorted(got), sorted((name, [uri]) for name, uri in handed))
        # The panel was loaded once and stays: nothing was shown instead of it.
        self.assertTrue(self.env.reports.absent("shown", 1.0))
        self.assertIsNone(self.panel_bar())
        self.assertEqual(len(self.windows()), 1)
        # The engine itself refuses file: from a web page and data: at the top
        # level before asking the shell; the unknown schemes reach the shell's log.
        log = self.program.stderr()
        for scheme in ("zoommtg", "velkounknown"):
            self.assertIn(f"Ignored an address the window cannot show (scheme {scheme})", log)

    @harness.x11_only("clicks into the page with the X tools")
    def test_a_window_opened_for_a_mail_address_goes_to_the_mail_program(self):
        address = "mailto:popup@example.test"
        script = f"addEventListener('click', function () {{ window.open({json.dumps(address)}); }});"
        self.env.routes.set(harness.PANEL_PATH, page("<p>panel</p>", script), host=harness.APP_HOST)
        self.start()
        window = self.panel_window()
        self.laid_out(window)
        self.click(window, 0.5)
        self.assertEqual(self.wait_handed(1), [("mail", [address])])
        self.assertEqual(self.x.windows_of(self.program.pid), [window])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
