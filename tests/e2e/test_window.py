"""The shipped shell binary, its window and its start-up failures, under Xvfb.

Every test drives the real program (velko-workspace-admin, built for the
domain velko.test with the app host app.velko.test) and its two build
variants: velko-e2e-local (empty panel address: the built-in page) and
velko-e2e-badurl (panel address "http": fails to parse). The pages the panel
address serves are chosen per test; they report back with fetch POSTs.
"""

import os
import signal
import sys
import threading
import time
import unittest

import harness

SOURCE_ROOT = os.path.normpath(os.path.join(harness.E2E_DIR, "..", ".."))
DATA_FOLDER = "io.velko.desktop.workspace-admin"


def probe(kind, then="", body=""):
    return {"KIND": kind, "THEN": then, "BODY": body}


class ShellTestCase(harness.EnvironmentTestCase):
    """One environment per class; routes, reports and programs are reset per test."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self, binary=None, dirs=None, **kwargs):
        # Under Wayland a program's windows are those made after its start.
        mark = self.screen.mark()
        program = self.launch([binary or self.shell], dirs=dirs, **kwargs)
        program.screen_mark = mark
        return program

    def serve_panel(self, page="probe.html", **substitutions):
        self.env.routes.page(harness.PANEL_PATH, page, host=harness.APP_HOST, substitutions=substitutions)

    def window_of(self, program, timeout=30):
        try:
            return self.screen.window(program, timeout, since=program.screen_mark)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; alive={program.alive()} rc={program.returncode}"
                                 f" stderr:\n{program.stderr()[-3000:]}") from None

    def close_and_expect_success(self, program, window):
        self.screen.close(window, program)
        self.assertEqual(program.wait(30), 0, f"stderr:\n{program.stderr()[-3000:]}")


class OnEveryDisplay(ShellTestCase):
    """What a user sees first, on X11 and on Wayland alike."""

    # A colour no part of a desktop or of GTK's theme uses.
    PAGE_COLOUR = (0x2e, 0x8b, 0x57)

    def test_window_shows_the_panel_page_with_the_persian_title_and_the_identifier_as_app_id(self):
        body = "<style>html, body { margin: 0; height: 100%%; background: #%02x%02x%02x; }</style>" % self.PAGE_COLOUR
        self.serve_panel(**probe("loaded", body=body))
        mark = self.screen.mark()
        program = self.start()
        self.env.reports.expect("loaded", timeout=30)
        window = self.screen.window(program, since=mark)
        self.assertEqual(self.screen.title(window), harness.WINDOW_TITLE)
        self.assertEqual(self.screen.app_id(window), DATA_FOLDER)
        # The page is drawn: its colour fills the window, which is maximised
        # (on Wayland the shot is the whole output, with the desktop's own
        # panel along one edge).
        shot = os.path.join(self.env.root, "every-display.png")
        share = harness.wait_until(
            lambda: (lambda s: s if s > 0.8 else None)(
                harness.colour_share(self.screen.screenshot(window, shot), self.PAGE_COLOUR)),
            20, "the page's colour to fill the window")
        self.assertGreater(share, 0.8)
        self.assertTrue(program.alive(), program.stderr()[-2000:])


class SpellingOnFirstFocus(ShellTestCase):
    """The spell checker's dictionaries wait for the first editable field with the focus, on X11 and Wayland."""

    @staticmethod
    def spell_checker_mapped(pid):
        """Whether the shell has the spell-checking library's providers (its dictionary loaders) mapped."""
        with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as f:
            return "/enchant-2/" in f.read()

    @staticmethod
    def red_pixels(shot):
        """Pixels of the engine's spelling underline (strong red); nothing else on the screen is that red."""
        width, height, rgba = harness.png_rgba(shot)
        return sum(1 for i in range(0, width * height * 4, 4)
                   if rgba[i] > 180 and rgba[i + 1] < 90 and rgba[i + 2] < 90)

    def test_dictionaries_load_when_a_field_first_gets_the_focus_and_its_words_are_checked(self):
        steps = {name: threading.Event() for name in ("focus", "type")}
        for event in steps.values():
            self.addCleanup(event.set)

        def wait_for(name):
            def answer(request):
                steps[name].wait(30)
                return harness.Response("", "text/plain")
            return answer

        for name in steps:
            self.env.routes.set(f"/step/{name}", wait_for(name), host=harness.APP_HOST)
        self.serve_panel("spelling/first_focus.html")
        program = self.start(extra_env={"G_MESSAGES_DEBUG": "velko-workspace-admin"})
        self.env.reports.expect("ready", timeout=30)
        window = self.window_of(program)
        # The languages are chosen while the window idles; the dictionaries still wait.
        harness.wait_until(lambda: "spell checking in en_US" in program.stdout(), 20,
                           "the spell checker's languages to be chosen")
        time.sleep(0.5)  # an idle window has had the time to load anything it was going to
        self.assertFalse(self.spell_checker_mapped(program.pid), "the spell checker was set up before any field had the focus")
        self.assertNotIn("spell checker on", program.stdout())

        steps["focus"].set()
        focused = self.env.reports.expect("focused", timeout=20)["data"]
        self.assertEqual(focused["active"], "field")
        harness.wait_until(lambda: self.spell_checker_mapped(program.pid) and "spell checker on" in program.stdout(),
                           20, "the spell checker to be set up once the field had the focus")

        steps["type"].set()
        self.assertTrue(self.env.reports.expect("typed", timeout=20)["data"]["done"])
        shot = os.path.join(self.env.root, "spelling-first-focus.png")
        harness.wait_until(lambda: self.red_pixels(self.screen.screenshot(window, shot)) > 0, 20,
                           "a spelling underline under the misspelt words")
        self.assertTrue(program.alive(), program.stderr()[-2000:])


class PanelWindow(ShellTestCase):
    def test_window_title_is_the_persian_title_byte_for_byte(self):
        self.serve_panel(**probe("loaded"))
        program = self.start()
        window = self.window_of(program)
        title = self.screen.title(window)
        self.assertEqual(title, harness.WINDOW_TITLE)
        self.assertEqual((len(title), len(title.encode("utf-8"))), (30, 56))

    @harness.x11_only("reads the window manager's view of the window")
    def test_window_class_is_the_identifier_the_desktop_entry_names(self):
        # A dock groups the window under the installed entry only when the
        # entry's StartupWMClass equals the class the window really carries.
        entry_path = os.path.join(SOURCE_ROOT, "assets", "desktop", DATA_FOLDER + ".desktop")
        startup_class = harness.desktop_entry(entry_path)["StartupWMClass"]
        self.serve_panel(**probe("loaded"))
        program = self.start()
        window = self.window_of(program)
        self.assertEqual(self.x.wm_class(window), (DATA_FOLDER, DATA_FOLDER))
        self.assertEqual(startup_class, DATA_FOLDER)

    @harness.x11_only("reads the window manager's view of the window")
    def test_window_is_maximised_at_start_and_restores_to_1280x800(self):
        self.serve_panel(**probe("loaded"))
        program = self.start()
        window = self.window_of(program)
        harness.wait_until(lambda: self.x.is_maximized(window), 15, "the window to be maximised")
        screen_w, screen_h = self.x.screen_size()
        _, _, width, height = self.x.geometry(window)
        # Maximised means the work area minus the frame, far beyond the restored size.
        self.assertGreater(width, 1280 + (screen_w - 1280) // 2)
        self.assertGreater(height, 800 + (screen_h - 800) // 2)
        self.x.unmaximize(window)
        harness.wait_until(lambda: not self.x.is_maximized(window), 15, "the window to leave the maximised state")
        harness.wait_until(lambda: self.x.size(window) == (1280, 800), 15,
                           f"the restored size 1280x800 (now {self.x.size(window)})")

    @harness.x11_only("reads the window manager's view of the window")
    def test_window_has_minimum_size_hints_of_480x360_and_no_maximum(self):
        self.serve_panel(**probe("loaded"))
        program = self.start()
        window = self.window_of(program)
        hints = harness.wait_until(lambda: self.x.normal_hints(window).get("min") and self.x.normal_hints(window),
                                   15, "minimum-size hints on the window")
        self.assertEqual(hints["min"], (480, 360))
        self.assertNotIn("max", hints)
        # The window manager honours the hints: asking for less gives the minimum.
        harness.wait_until(lambda: self.x.is_maximized(window), 15, "the window to be maximised")
        self.x.unmaximize(window)
        harness.wait_until(lambda: self.x.size(window) == (1280, 800), 15, "the restored size")
        self.x.resize(window, 200, 100)
        harness.wait_until(lambda: self.x.size(window) == (480, 360), 15,
                           f"the window to stop at 480x360 (now {self.x.size(window)})")

    @harness.x11_only("reads the window manager's view of the window")
    def test_window_icon_is_the_32x32_default_icon(self):
        self.serve_panel(**probe("loaded"))
        program = self.start()
        window = self.window_of(program)
        icons = harness.wait_until(lambda: self.x.icons(window), 15, "a _NET_WM_ICON on the window")
        self.assertEqual([(w, h) for w, h, _ in icons], [(32, 32)])
        width, height, rgba = self.x.png_rgba(os.path.join(SOURCE_ROOT, "assets", "icons", "32x32.png"))
        self.assertEqual((width, height), (32, 32))
        for index, argb in enumerate(icons[0][2]):
            r, g, b, a = rgba[4 * index:4 * index + 4]
            shown = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)
            # A fully transparent pixel has no colour worth comparing.
            expected = (r, g, b, a) if a else shown[:3] + (0,)
            self.assertEqual(shown, expected, f"icon pixel {index % 32},{index // 32}")

    def test_closing_the_window_exits_with_status_0(self):
        self.serve_panel(**probe("loaded"))
        program = self.start()
        window = self.window_of(program)
        self.env.reports.expect("loaded", timeout=30)
        self.close_and_expect_success(program, window)

    def test_second_start_opens_a_second_independent_window(self):
        self.serve_panel(**probe("loaded"))
        dirs = self.env.user_dirs()
        first = self.start(dirs=dirs)
        first_window = self.window_of(first)
        self.env.reports.expect("loaded", timeout=30)
        second = self.start(dirs=dirs)
        second_window = self.window_of(second)
        self.env.reports.expect("loaded", timeout=30)
        self.assertNotEqual(first_window, second_window)
        self.assertTrue(first.alive() and second.alive(), "one start ended the other")
        self.assertEqual(self.screen.title(second_window), harness.WINDOW_TITLE)
        self.close_and_expect_success(second, second_window)
        self.assertTrue(first.alive(), "closing the second window ended the first shell")
        self.close_and_expect_success(first, first_window)


class InjectedScripts(ShellTestCase):
    def assert_top_frame_globals(self, report, where):
        data = report["data"]
        self.assertTrue(data["top"], f"{where}: reported from a sub-frame")
        self.assertEqual((data["shell"], data["invoke"]), ("object", "function"),
                         f"{where}: the page API was missing before the page's first script")
        self.assertEqual((data["bridge"], data["desktop"]), (True, True),
                         f"{where}: the bridge globals were missing before the page's first script")

    def assert_sub_frame_without_bridge(self, report, where):
        data = report["data"]
        self.assertFalse(data["top"], f"{where}: reported from the top frame")
        self.assertEqual((data["bridge"], data["desktop"]), (False, False),
                         f"{where}: the bridge script ran in a sub-frame")

    def test_scripts_run_before_the_first_page_script_in_top_frame_only_on_every_load(self):
        loads = []

        def panel(request):
            loads.append(request.query)
            kind, then = (("first", "location.reload();") if len(loads) == 1 else
                          ("reloaded", "location.href = '/app/next';"))
            return harness.Response(self.page_text(kind, then, frames))

        frames = (f'<iframe src="/app/frame"></iframe>'
                  f'<iframe src="https://{harness.DEEP_HOST}/app/frame"></iframe>')
        self.env.routes.set(harness.PANEL_PATH, panel, host=harness.APP_HOST)
        self.env.routes.page("/app/frame", "probe.html", substitutions=probe("frame"))
        self.env.routes.page("/app/next", "probe.html", host=harness.APP_HOST, substitutions=probe("navigated"))
        self.start()

        first = self.env.reports.expect("first", timeout=30)
        self.assertEqual(first["data"]["href"], harness.PANEL_URL)
        self.assertEqual(loads[0], "standalone=1")
        self.assert_top_frame_globals(first, "first load")
        for host in (harness.APP_HOST, harness.DEEP_HOST):
            self.assert_sub_frame_without_bridge(self.env.reports.expect("frame", timeout=30, where=host),
                                                 f"iframe of {host}")
        self.assert_top_frame_globals(self.env.reports.expect("reloaded", timeout=30), "after reload")
        self.assert_top_frame_globals(self.env.reports.expect("navigated", timeout=30), "after navigation")

    def page_text(self, kind, then, body):
        with open(os.path.join(harness.PAGES_DIR, "probe.html"), encoding="utf-8") as f:
            text = f.read()
        return text.replace("@KIND@", kind).replace("@THEN@", then).replace("@BODY@", body)


class Network(ShellTestCase):
    def test_site_with_a_certificate_of_an_untrusted_ca_is_refused(self):
        self.env.routes.set("/ping", harness.Response("pong", "text/plain"))
        self.serve_panel("tls_probe.html", TRUSTED=harness.DEEP_HOST, UNTRUSTED=harness.UNTRUSTED_HOST,
                         THEN=f"location.href = 'https://{harness.UNTRUSTED_HOST}/probe';")
        self.env.routes.page("/probe", "probe.html", host=harness.UNTRUSTED_HOST, substitutions=probe("untrusted"))
        self.start()
        data = self.env.reports.expect("tls", timeout=30)["data"]
        self.assertEqual(data["trusted"], "ok:pong", "a trusted https site could not be reached")
        self.assertTrue(data["untrusted"].startswith("failed:"), f"untrusted fetch was answered: {data}")
        self.assertTrue(self.env.reports.absent("untrusted", 6), "the untrusted site was shown as a page")
        self.assertIn(harness.UNTRUSTED_HOST, self.env.tls_server_names,
                      "the untrusted host was never contacted, so the refusal proves nothing")
        self.assertEqual(self.env.requests_to(host=harness.UNTRUSTED_HOST), [])

    def test_cookie_and_local_storage_survive_a_restart_with_the_same_home(self):
        store = ("localStorage.setItem('velko-e2e', 'kept');"
                 "document.cookie = 'velko_e2e=kept; Max-Age=86400; Secure; Path=/';"
                 "velkoReport({kind: 'stored'});")
        self.serve_panel(**probe("loaded", then=store))
        dirs = self.env.user_dirs()
        program = self.start(dirs=dirs)
        window = self.window_of(program)
        before = self.env.reports.expect("loaded", timeout=30)["data"]
        self.assertEqual((before["stored"], before["cookie"]), (None, ""), "a fresh HOME already had site data")
        self.env.reports.expect("stored", timeout=30)
        # A person does not close the window within a millisecond of a write.
        time.sleep(1.5)
        self.close_and_expect_success(program, window)
        self.assertTrue(os.path.isdir(os.path.join(dirs.data, DATA_FOLDER)),
                        f"no web-view data folder {DATA_FOLDER} in XDG_DATA_HOME: {os.listdir(dirs.data)}")

        self.env.requests.clear()
        self.serve_panel(**probe("reopened"))
        again = self.start(dirs=dirs)
        after = self.env.reports.expect("reopened", timeout=30)
        self.assertEqual(after["data"]["stored"], "kept", "localStorage was lost across the restart")
        self.assertIn("velko_e2e=kept", after["data"]["cookie"], "the cookie was lost across the restart")
        panel_requests = self.env.requests_to(host=harness.APP_HOST, path=harness.PANEL_PATH)
        self.assertIn("velko_e2e=kept", panel_requests[0].headers.get("Cookie", ""))
        self.close_and_expect_success(again, self.window_of(again))

        self.serve_panel(**probe("elsewhere"))
        self.start()
        other = self.env.reports.expect("elsewhere", timeout=30)["data"]
        self.assertEqual((other["stored"], other["cookie"]), (None, ""), "site data leaked to another HOME")


class BuildVariantsAndFailures(ShellTestCase):
    @harness.x11_only("reads the window's state and pixels through the X tools")
    def test_panel_address_without_lower_case_http_prefix_shows_the_built_in_blank_page(self):
        # The built-in page runs no script, so it cannot report. The test checks
        # what can be seen from outside: the window opens with its title, nothing
        # is requested from the network, the web process lives on, and the page
        # area is one plain colour (an error or crash page would show text).
        cases = [("empty address", "VELKO_SHELL_LOCAL"), ("scheme in capitals", "VELKO_SHELL_UPPER")]
        for name, variable in cases:
            with self.subTest(name):
                self.env.reset()
                program = self.start(harness.binary(variable))
                window = self.window_of(program)
                self.assertEqual(self.x.title(window), harness.WINDOW_TITLE)
                harness.wait_until(lambda: self.x.is_maximized(window), 15, "the window to be maximised")
                time.sleep(3)
                self.assertTrue(program.alive(), f"the shell ended: stderr:\n{program.stderr()[-3000:]}")
                names = [name for _, name in program.session_processes()]
                self.assertTrue(any(name.startswith("WebKitWebProces") for name in names),
                                f"no live web process beside the shell: {names}")
                self.assertEqual(self.env.requests, [], "the build contacted the network instead")
                shot = self.x.screenshot(window, os.path.join(self.env.root, f"local-page-{variable}.png"))
                self.assertEqual(self.x.distinct_colours(shot), 1, "the page area is not blank")
                self.close_and_expect_success(program, window)

    def test_panel_address_with_unusual_scheme_is_loaded_not_refused(self):
        # "httpx://..." passes the prefix test and parses, so the window opens
        # and tries to load it; the failed load is the web view's business.
        program = self.start(harness.binary("VELKO_SHELL_HTTPX"))
        window = self.window_of(program)
        self.assertEqual(self.screen.title(window), harness.WINDOW_TITLE)
        time.sleep(3)
        self.assertTrue(program.alive(), f"the shell ended: stderr:\n{program.stderr()[-3000:]}")
        self.assertNotIn("invalid VELKO_PANEL_URL", program.stderr())
        self.close_and_expect_success(program, window)

    @harness.x11_only("lists the windows through the window manager")
    def test_panel_address_http_aborts_with_invalid_url_before_any_window(self):
        badurl = harness.binary("VELKO_SHELL_BADURL")
        program = self.start(badurl)
        deadline = time.monotonic() + 30
        windows_seen = []
        while program.alive() and time.monotonic() < deadline:
            windows_seen += self.x.windows_of(program.pid)
            time.sleep(0.02)
        self.assertFalse(program.alive(), "the shell did not end within 30s")
        program.wait(5)
        self.assertEqual(program.exit_signal, signal.SIGABRT, f"rc={program.returncode}")
        self.assertEqual(windows_seen, [], "a window appeared before the abort")
        stderr = program.stderr()
        self.assertEqual(stderr.count("invalid VELKO_PANEL_URL: "), 1, stderr)
        reason = stderr.split("invalid VELKO_PANEL_URL: ", 1)[1].strip()
        self.assertTrue(reason, "the parse error kind is missing after the message")
        self.assertEqual(self.env.requests, [])

    def test_no_display_aborts_with_gtk_initialisation_failure(self):
        program = self.start(display=False)
        program.wait(30)
        self.assertEqual(program.exit_signal, signal.SIGABRT, f"rc={program.returncode}")
        stderr = program.stderr()
        message = "Failed to initialize gtk backend!: "
        self.assertEqual(stderr.count(message), 1, stderr)
        self.assertTrue(stderr.split(message, 1)[1].strip(), f"no reason after the message: {stderr!r}")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
