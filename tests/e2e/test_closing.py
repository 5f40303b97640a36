"""Closing the panel window asks the page first, and a hung page cannot hold it.

The real shell shows pages/closing/panel.html over real HTTPS as the panel.
The page has unsaved work: its beforeunload handler asks before it is left.
The engine lets a page ask only after the user has done something in it, so
each test clicks into the page first, as the user who made the changes did.
The window is closed through the window manager (WM_DELETE_WINDOW), and the
shell's Leave / Stay question is answered by its buttons' mnemonics. (Its
texts are not read through the accessibility service: while the question is
open the page's web process waits for the answer, and the service cannot walk
the shell's windows past the page.)
"""

import os
import signal
import time
import unittest

import harness

QUESTION_TITLE = "Leave page"
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


@harness.x11_only("clicks into the page and answers from the keyboard")
class Closing(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self, mode):
        self.env.routes.page(harness.PANEL_PATH, "closing/panel.html", host=harness.APP_HOST,
                             substitutions={"MODE": mode})
        self.program, self.panel = self.launch_clicked_panel([self.shell])

    def question(self):
        def found():
            return [w for w in self.x.windows_of(self.program.pid)
                    if w != self.panel and self.x.title(w) == QUESTION_TITLE]
        try:
            window = harness.wait_until(found, 20, "the Leave / Stay question")[0]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; alive={self.program.alive()} stderr:\n{self.program.stderr()[-3000:]}") \
                from None
        done = self.x.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], check=False)
        self.assertIn(hex(self.panel)[2:], done.stdout, "the question belongs to the panel window")
        return window

    def answer(self, window, key):
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", key])
        harness.wait_until(lambda: window not in self.x.windows_of(self.program.pid), 20, "the question to close")

    def test_unsaved_work_asks_stay_keeps_the_window_and_leave_exits_0(self):
        self.start("unsaved")
        self.x.close(self.panel)
        self.answer(self.question(), "alt+s")
        # Staying is for good: the shell's own limit for a silent page must not close the window later.
        self.assertTrue(self.env.reports.absent("never", 3))
        self.assertTrue(self.program.alive(), f"Stay closed the shell; stderr:\n{self.program.stderr()[-3000:]}")
        self.assertIn(self.panel, self.x.windows_of(self.program.pid))
        # Closing again asks again, and Leave closes.
        self.x.close(self.panel)
        self.answer(self.question(), "alt+l")
        self.assertEqual(self.program.wait(15), 0, self.program.stderr()[-3000:])

    def test_hung_or_crashed_page_cannot_hold_the_window(self):
        # The page has the same unsaved-work handler, but nothing is left to run it: its script never
        # returns, or its web process was killed.
        for mode in ("busy", "crashed"):
            with self.subTest(mode=mode):
                self.start(mode)
                if mode == "crashed":
                    pages = [pid for pid, name in harness.descendants(self.program.pid)
                             if name.startswith(WEB_PROCESS)]
                    self.assertTrue(pages, "the shell has no web process to kill")
                    for pid in pages:
                        os.kill(pid, signal.SIGKILL)
                closed = time.monotonic()
                self.x.close(self.panel)
                self.assertEqual(self.program.wait(15), 0, self.program.stderr()[-3000:])
                self.assertLess(time.monotonic() - closed, 8, "the page held the window")


class ClosingOnAnyDisplay(harness.EnvironmentTestCase):
    """Stay and Leave with every press made through the accessibility service, so this runs on Wayland
    as well: the page's button (which gives the page the user's activation), the window's close (the
    window manager's on X11, the title bar's button on Wayland) and the question's buttons."""

    PAGE = """<!doctype html><html><head><meta charset="utf-8">""" + harness.REPORT_SCRIPT + """<script>
window.addEventListener('beforeunload', function (event) { event.preventDefault(); event.returnValue = ''; });
window.addEventListener('load', function () { velkoReport({kind: 'loaded'}); });
</script></head><body><button onclick="velkoReport({kind: 'edited'})">Edit</button></body></html>"""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def test_unsaved_work_asks_stay_keeps_the_window_and_leave_exits_0(self):
        self.env.routes.set(harness.PANEL_PATH, self.PAGE, host=harness.APP_HOST)
        mark = self.screen.mark()
        program = self.launch([self.shell])
        window = self.screen.window(program, since=mark)
        self.env.reports.expect("loaded", timeout=30)
        self.env.press_accessible(program, "push button", "Edit", within="document web")
        self.env.reports.expect("edited", timeout=15)
        for answer in ("Stay", "Leave"):
            self.screen.close(window, program)
            self.env.press_accessible(program, "push button", answer, within="alert")
            if answer == "Stay":
                self.assertTrue(self.env.reports.absent("never", 3))
                self.assertTrue(program.alive(), f"Stay closed the shell; stderr:\n{program.stderr()[-3000:]}")
                self.assertFalse(self.screen.closed(window), "Stay closed the window")
        self.assertEqual(program.wait(15), 0, program.stderr()[-3000:])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main()
