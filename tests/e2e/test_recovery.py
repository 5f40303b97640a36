"""Failed loads and web-process ends in the real shell window, on X11 and Wayland.

The panel host is made to refuse connections by closing the harness's HTTPS
listener. The shell's error and crash pages are read as a screen reader reads
them (the accessibility service, on both backends); on X11 their button is
found by its colour in a screenshot and clicked, on Wayland, which takes no
input from outside, it is activated through the accessibility service. The
web process is killed with SIGKILL, found among the shell's descendants.
"""

import datetime
import hashlib
import os
import re
import signal
import ssl
import threading
import time
import unittest

import harness

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name
BUTTON_RGB = (0x1C, 0x71, 0xD8)  # the error page's button, assets/load_problem.html
PAGE_RGB = (0x00, 0x80, 0x40)  # the test panel's background


def probe(kind, then="", body=""):
    return {"KIND": kind, "THEN": then, "BODY": body}


class RecoveryTestCase(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def serve_panel(self, kind, then="", body=""):
        self.env.routes.page(harness.PANEL_PATH, "probe.html", host=harness.APP_HOST,
                             substitutions=probe(kind, then, body))

    def start(self, extra_env=None):
        program = self.launch([self.shell], extra_env=extra_env)
        try:
            window = harness.Screen(self.env).window(program, 30)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{program.stderr()[-3000:]}") from None
        return program, window

    def log_lines(self, program, pattern):
        return [line for line in program.stderr().splitlines() if re.search(pattern, line)]

    def wait_log(self, program, pattern, timeout=30, count=1):
        try:
            return harness.wait_until(lambda: len(self.log_lines(program, pattern)) >= count, timeout,
                                      f"{count} log line(s) matching {pattern!r}", interval=0.1)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{program.stderr()[-3000:]}") from None

    def page_nodes(self, program, expected, timeout=30):
        """The accessible nodes of the shell's page once their texts hold every expected string."""
        seen = []

        def holds():
            nodes = [n for n in harness.accessible_nodes(self.env.accessible(program))]
            seen[:] = [n["text"] or n["name"] or "" for n in nodes]
            return nodes if all(any(e in t for t in seen) for e in expected) else None
        try:
            return harness.wait_until(holds, timeout, f"page text with {expected}", interval=0.5)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; texts shown: {seen!r}") from None

    def page_text(self, program, expected, timeout=30):
        return "\n".join(n["text"] or n["name"] or "" for n in self.page_nodes(program, expected, timeout))

    def press_page_button(self, program, window, name):
        """The page's one button: clicked on X11, activated through the accessibility service on Wayland."""
        if self.x is not None:
            self.click_button(window)
        else:
            self.env.press_accessible(program, "link", name, within="document web")

    def click_button(self, window):
        shot = os.path.join(self.env.root, f"button-{time.monotonic_ns()}.png")
        box = harness.wait_until(lambda: self.x.colour_box(window, BUTTON_RGB, shot), 20, "the page's button")
        x, y, w, h = box
        self.assertLess(w * h, 200 * 80, f"the button colour covers {box}: not a button")
        self.x.click(window, x + w // 2, y + h // 2)

    def web_processes(self, program):
        return [pid for pid, name in harness.descendants(program.pid) if name.startswith(WEB_PROCESS)]

    def kill_web_processes(self, program):
        pids = harness.wait_until(lambda: self.web_processes(program), 20, "a web process of the shell")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: not set(pids) & set(self.web_processes(program)), 20,
                           "the killed web process to be gone")


class FailedLoads(RecoveryTestCase):
    def test_error_page_names_host_and_reason_in_plain_words_and_no_engine_text(self):
        # One refused connection and one certificate of an untrusted issuer,
        # reached from the panel by a navigation of its own.
        cases = [
            ("refused", "C.UTF-8", harness.APP_HOST, "The server refused the connection.", "Try again",
             "Could not connect", "ltr"),
            ("untrusted CA", "C.UTF-8", harness.UNTRUSTED_HOST,
             "issued by an authority this computer does not trust", "Try again", "Unacceptable TLS certificate",
             "ltr"),
            ("refused, in Persian", "fa_IR.UTF-8", harness.APP_HOST, "سرور اتصال را نپذیرفت.", "تلاش دوباره",
             "Could not connect", "rtl"),
        ]
        for name, locale, host, reason, button, engine_text, direction in cases:
            with self.subTest(name):
                self.env.reset()
                if host == harness.APP_HOST:
                    self.env.refuse_connections("https")
                else:
                    self.serve_panel("loaded", then=f"location.href = 'https://{host}/app/';")
                program, window = self.start(extra_env={"LANG": locale})
                nodes = self.page_nodes(program, [host, reason, button])
                text = "\n".join(n["text"] or n["name"] or "" for n in nodes)
                self.assertNotIn(engine_text, text)
                self.assertNotIn("velko://", text)
                said = [n for n in nodes if reason in (n["text"] or "")]
                self.assertEqual([n["direction"] for n in said], [direction], said)
                if host == harness.UNTRUSTED_HOST:
                    self.assertIn("not safe", text)
                    # Nothing reached the host: the handshake was refused and nothing offers a way past it.
                    self.assertEqual(self.env.requests_to(host=host), [])
                    self.assertIn(host, self.env.tls_server_names)
                    for bypass in ("Continue", "Accept", "anyway", "exception"):
                        self.assertNotIn(bypass, text)
                self.assertTrue(program.alive())
                self.wait_log(program, rf"Loading a page of {re.escape(host)} failed")

    def certificate_facts(self, pem_path):
        """What the error page must say of the certificate in this file, computed here from the file."""
        with open(pem_path) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        digest = hashlib.sha256(der).hexdigest().upper()
        fingerprint = ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))
        dates = harness._run(["openssl", "x509", "-in", pem_path, "-noout", "-startdate", "-enddate"]).stdout
        found = dict(line.split("=", 1) for line in dates.split("\n") if "=" in line)

        def shown(value):
            moment = datetime.datetime.strptime(value.strip(), "%b %d %H:%M:%S %Y GMT")
            return moment.strftime("%Y-%m-%d %H:%M UTC")
        return fingerprint, shown(found["notBefore"]), shown(found["notAfter"])

    def test_certificate_page_shows_subject_issuer_validity_and_fingerprint_of_the_refused_certificate(self):
        fingerprint, not_before, not_after = self.certificate_facts(self.env.certs.untrusted_cert)
        self.serve_panel("loaded", then=f"location.href = 'https://{harness.UNTRUSTED_HOST}/app/';")
        program, _ = self.start()
        facts = [f"CN={harness.UNTRUSTED_HOST}", "CN=Velko e2e untrusted CA", not_before, not_after, fingerprint]
        labels = ["Issued to", "Issued by", "Valid from", "Valid until", "SHA-256 fingerprint"]
        text = self.page_text(program, [harness.UNTRUSTED_HOST, "not safe"] + facts + labels)
        # The certificate the trusted servers use is another one; its fingerprint must not be what is shown.
        trusted, _, _ = self.certificate_facts(self.env.certs.leaf_cert)
        self.assertNotIn(trusted, text)
        for bypass in ("Continue", "Accept", "anyway", "exception", "Proceed"):
            self.assertNotIn(bypass, text)
        self.assertEqual(self.env.requests_to(host=harness.UNTRUSTED_HOST), [])

        # A page that failed for another reason shows no certificate at all.
        self.env.reset()
        self.env.refuse_connections("https")
        program, _ = self.start()
        text = self.page_text(program, [harness.APP_HOST, "The server refused the connection."])
        for label in labels:
            self.assertNotIn(label, text)

    POPUP = """<!doctype html><html><head><meta charset="utf-8">""" + harness.REPORT_SCRIPT + """<script>
// Once the opener shows a document of another origin (the error page), ask its
// bridge for native speech, which makes the bridge call the shell.
var sent = 0;
var timer = setInterval(function () {
  try { void opener.location.href; return; } catch (e) {}
  opener.postMessage({type: 'velko.tts.ping'}, '*');
  if (++sent === 1) velkoReport({kind: 'pinged'});
  if (sent > 40) clearInterval(timer);
}, 250);
</script></head><body>pop-up</body></html>"""

    @harness.x11_only("opens the pop-up with a click into the page")
    def test_error_page_gets_no_command_access(self):
        # The page's bridge answers a trusted window's speech ping by calling the shell; from the
        # error page the access rules must refuse that call, whatever address failed.
        self.serve_panel("loaded", body="<script>addEventListener('click', function () {"
                         " var w = window.open('/popup', 'p', 'width=400,height=300');"
                         " velkoReport({kind: 'opened', got: w !== null});"
                         f" setTimeout(function () {{ location.href = 'https://{harness.UNTRUSTED_HOST}/app/'; }}, 300);"
                         " });</script>")
        self.env.routes.set("/popup", self.POPUP, host=harness.APP_HOST)
        program, window = self.start()
        self.env.reports.expect("loaded", timeout=30)
        _, _, w, h = self.x.geometry(window)
        self.x.click(window, w // 2, h // 2)
        self.assertTrue(self.env.reports.expect("opened", timeout=15)["data"]["got"])
        self.env.reports.expect("pinged", timeout=30)
        self.wait_log(program, r"refused call of tts_available from null", timeout=20)
        self.page_text(program, [harness.UNTRUSTED_HOST, "not safe"])
        allowed = [line for line in program.stderr().splitlines() if "tts_available" in line and "null" in line
                   and "refused" not in line]
        self.assertEqual(allowed, [])

    def test_panel_loads_by_itself_within_the_back_off_once_the_server_is_back(self):
        self.serve_panel("loaded")
        self.env.refuse_connections("https")
        program, _ = self.start()
        self.wait_log(program, r"Loading a page of app\.velko\.test failed: connection refused.*next try in 2 s")
        self.env.accept_connections("https")
        # The next tries come after 2 s and 4 s more: no input at all from here on.
        report = self.env.reports.expect("loaded", timeout=20)
        self.assertEqual(report["host"], harness.APP_HOST)
        self.assertTrue(self.log_lines(program, r"Trying again to load a page of app\.velko\.test"))

    def test_network_coming_back_tries_again_at_once(self):
        # The test's network namespace starts with no route out, which the desktop's network
        # monitor reports as no network; a default route is the network coming back.
        self.serve_panel("loaded")
        self.env.refuse_connections("https")
        program, _ = self.start()
        self.wait_log(program, r"next try in 8 s", timeout=30)
        self.env.accept_connections("https")
        harness._run(["ip", "route", "add", "default", "dev", "lo"])
        self.addCleanup(harness._run, ["ip", "route", "del", "default", "dev", "lo"], check=False)
        self.env.reports.expect("loaded", timeout=6)
        self.assertTrue(self.log_lines(program, r"the network is back"), program.stderr()[-3000:])
        self.assertEqual(len(self.log_lines(program, r"automatic try")), 2, program.stderr()[-3000:])

    def test_try_again_loads_the_panel_before_the_next_automatic_try(self):
        self.serve_panel("loaded")
        self.env.refuse_connections("https")
        program, window = self.start()
        # Two automatic tries failed; the third is 8 s away when the click comes.
        self.wait_log(program, r"next try in 8 s", timeout=30)
        self.env.accept_connections("https")
        self.press_page_button(program, window, "Try again")
        self.env.reports.expect("loaded", timeout=6)
        self.assertEqual(len(self.log_lines(program, r"automatic try")), 2, program.stderr()[-3000:])


class LoadProgress(RecoveryTestCase):
    @harness.x11_only("reads the window's pixels through the X tools")
    def test_a_thin_line_at_the_top_follows_the_load_and_goes_when_it_is_done(self):
        style = "<style>html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style>" % PAGE_RGB
        released = threading.Event()

        def slow_image(_request):
            # The page's load is not done until this answer comes.
            released.wait(30)
            return harness.Response(b"", "image/png", 404)
        self.env.routes.set("/slow.png", slow_image, host=harness.APP_HOST)
        self.serve_panel("loaded", body=style + '<img src="/slow.png" alt="">')
        program, window = self.start()
        shot = os.path.join(self.env.root, "progress.png")

        def top_rows():
            width, _, pixels = self.x.png_rgba(self.x.screenshot(window, shot))
            rows = [pixels[y * width * 4:(y + 1) * width * 4] for y in range(0, 12)]
            page = bytes(PAGE_RGB) + b"\xff"
            return [row.count(page) * 100 // width for row in rows], rows, width

        def line_shown():
            shares, _, _ = top_rows()
            # Under the line the page shows again: a strip of a few rows, not a bar that takes room.
            return shares[-1] > 95 and min(shares[:6]) < 95 and sum(1 for s in shares if s < 95) <= 6
        try:
            harness.wait_until(line_shown, 20, "a thin progress line over the page's top edge", interval=0.3)
        finally:
            released.set()
        self.env.reports.expect("loaded", timeout=30)
        harness.wait_until(lambda: min(top_rows()[0]) > 95, 20, "the progress line to go", interval=0.3)
        self.assertTrue(program.alive())


class WebProcessEnds(RecoveryTestCase):
    def test_killed_web_process_reloads_and_a_second_death_within_30s_shows_the_crash_page(self):
        self.serve_panel("loaded")
        program, window = self.start()
        self.env.reports.expect("loaded", timeout=30)
        self.kill_web_processes(program)
        self.env.reports.expect("loaded", timeout=30)
        self.wait_log(program, r"web process of a window ended: it crashed; reloading the panel")

        self.kill_web_processes(program)
        text = self.page_text(program, ["The panel stopped working", "Reload"])
        self.assertNotIn("Try again", text)
        self.assertTrue(self.env.reports.absent("loaded", 1), "the shell reloaded in a loop")
        self.press_page_button(program, window, "Reload")
        self.env.reports.expect("loaded", timeout=30)
        self.assertTrue(program.alive())

    def test_single_web_process_end_reloads_with_a_notice_that_its_close_button_closes(self):
        self.serve_panel("loaded")
        program, window = self.start()
        self.env.reports.expect("loaded", timeout=30)
        self.assertEqual(self.env.notices(program), [])
        self.kill_web_processes(program)
        self.env.reports.expect("loaded", timeout=30)
        text = "The panel was reloaded because it stopped working"
        harness.wait_until(lambda: [n["texts"] for n in self.env.notices(program)] == [[text]], 20,
                           f"the notice {text!r} alone (shown: {self.env.notices(program)})")
        self.wait_log(program, r"was reloaded because its web process ended; a notice says so")
        if self.x is not None:
            close = [b["extents"] for b in self.env.notices(program)[0]["buttons"] if b["name"] == "Close"]
            self.assertEqual(len(close), 1, self.env.notices(program))
            x, y, w, h = close[0]
            self.x.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])
        else:
            self.env.press_in_notice(program, text, "Close")
        harness.wait_until(lambda: self.env.notices(program) == [], 20, "the notice to close")
        self.assertTrue(program.alive())

    @harness.x11_only("makes the page hang with a click and a key press")
    def test_busy_page_gets_the_not_responding_notice_and_reload_ends_it(self):
        style = "<style>html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style>" % PAGE_RGB
        # Reported first, then stuck for good once the user clicks.
        self.serve_panel("loaded", body=style + "<script>addEventListener('mousedown', function () {"
                         " velkoReport({kind: 'stuck'}); setTimeout(function () { for (;;) {} }, 50); });</script>")
        program, window = self.start()
        self.env.reports.expect("loaded", timeout=30)
        self.serve_panel("reloaded", body=style)
        shot = os.path.join(self.env.root, "notice.png")

        def notice_shown():
            width, height, pixels = self.x.png_rgba(self.x.screenshot(window, shot))
            # A row near the bottom edge that is not only the page's colour.
            row = (height - 20) * width * 4
            line = pixels[row:row + width * 4]
            return line.count(bytes(PAGE_RGB) + b"\xff") < width // 2
        # The page fills the maximised window before it is made to hang.
        harness.wait_until(lambda: not notice_shown(), 20, "the page to fill the window", interval=0.5)
        _, _, w, h = self.x.geometry(window)
        self.x.click(window, w // 2, h // 2)
        self.env.reports.expect("stuck", timeout=10)
        # The engine notices with the next input the page does not take: a key press.
        self.x.run(["xdotool", "key", "--clearmodifiers", "a"])
        harness.wait_until(notice_shown, 40, "the not-responding notice over the page's bottom edge", interval=1)
        self.wait_log(program, r"has not responded for 10 s")
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", "alt+r"])
        self.env.reports.expect("reloaded", timeout=30)
        self.wait_log(program, r"the shell ended it; reloading the panel")
        harness.wait_until(lambda: not notice_shown(), 20, "the notice to go")

    NOT_RESPONDING = r"has not responded for"

    def bottom_notice_shown(self, window):
        """On X11: a row near the window's bottom edge is not only the test page's colour."""
        shot = os.path.join(self.env.root, f"bottom-{time.monotonic_ns()}.png")
        width, height, pixels = self.x.png_rgba(self.x.screenshot(window, shot))
        row = (height - 20) * width * 4
        return pixels[row:row + width * 4].count(bytes(PAGE_RGB) + b"\xff") < width // 2

    def notice_on_screen(self, program):
        """Whether the accessibility service shows the notice; None while it shows nothing of the window."""
        nodes = list(harness.accessible_nodes(self.env.accessible(program)))
        if not any(n["role"] == "document web" for n in nodes):
            return None
        return any((n["text"] or n["name"] or "") == "The panel is not responding" and n["showing"] for n in nodes)

    def test_page_stuck_without_any_input_gets_the_notice_and_reload_brings_it_back(self):
        style = "<style>html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style>" % PAGE_RGB
        # Stuck for good just after its report, and nothing touches the window from here on.
        self.serve_panel("stuck", then="setTimeout(function () { for (;;) {} }, 50);", body=style)
        program, window = self.start()
        self.env.reports.expect("stuck", timeout=30)
        stuck_at = time.monotonic()
        self.serve_panel("reloaded", body=style)
        self.wait_log(program, self.NOT_RESPONDING, timeout=15)
        self.assertLess(time.monotonic() - stuck_at, 15)
        if self.x is not None:
            harness.wait_until(lambda: self.bottom_notice_shown(window), 5, "the notice over the page's bottom edge",
                               interval=0.5)
            self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
            self.x.run(["xdotool", "key", "--clearmodifiers", "alt+r"])
        else:
            self.env.press_accessible(program, "push button", "Reload")
        self.env.reports.expect("reloaded", timeout=30)
        self.wait_log(program, r"the shell ended it; reloading the panel")
        # The new page answers: the notice goes and does not come back.
        harness.wait_until(lambda: self.notice_on_screen(program) is False, 20, "the notice to go", interval=0.5)
        # Longer than a ping and its 10 s: a page the watch still held stuck would be named again.
        time.sleep(14)
        self.assertEqual(len(self.log_lines(program, self.NOT_RESPONDING)), 1, program.stderr()[-3000:])
        self.assertTrue(program.alive())

    def test_page_busy_for_8s_at_a_time_answers_in_time_and_never_gets_the_notice(self):
        # Each block holds the page's main thread 8 s; between blocks it runs for a moment, so
        # every ping waits up to 8 s for its answer, and a watch that asked for less than 10 s
        # would name the page.
        busy = ("<script>var blocks = 0; function busy() {"
                " var end = Date.now() + 8000; while (Date.now() < end) {}"
                " velkoReport({kind: 'block', n: ++blocks}); setTimeout(busy, 300); }</script>")
        self.serve_panel("loaded", then="setTimeout(busy, 100);", body=busy)
        program, _ = self.start()
        self.env.reports.expect("loaded", timeout=30)
        watched = time.monotonic()
        while time.monotonic() - watched < 25:
            self.assertEqual(self.log_lines(program, self.NOT_RESPONDING), [], program.stderr()[-3000:])
            time.sleep(0.5)
        self.assertEqual(self.log_lines(program, self.NOT_RESPONDING), [], program.stderr()[-3000:])
        # It was busy all along: three blocks in those 25 s.
        self.env.reports.expect("block", timeout=10)
        blocks = [r["data"]["n"] for r in self.env.reports.all() if r["data"].get("kind") == "block"]
        self.assertGreaterEqual(max(blocks, default=0), 3, blocks)
        self.assertTrue(program.alive())

    def test_page_dialog_left_open_is_not_a_hang(self):
        # alert() holds the web process until the user answers, which nobody does here.
        self.serve_panel("loaded", then="setTimeout(function () { alert('waiting for you'); }, 50);")
        program, _ = self.start()
        self.env.reports.expect("loaded", timeout=30)
        time.sleep(16)
        self.assertEqual(self.log_lines(program, self.NOT_RESPONDING), [], program.stderr()[-3000:])
        self.assertTrue(program.alive())


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main()
