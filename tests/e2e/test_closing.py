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


class Closing(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self, mode):
        self.env.routes.page(harness.PANEL_PATH, "closing/panel.html", host=harness.APP_HOST,
                             substitutions={"MODE": mode})
        self.program = self.launch([self.shell])
        try:
            self.panel = self.x.find_window(self.program.pid, timeout=30)
            self.env.reports.expect("loaded", timeout=30)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{self.program.stderr()[-3000:]}") from None
        harness.wait_until(lambda: self.x.is_maximized(self.panel), 15, "the panel window to be maximised")
        _, _, width, height = self.x.geometry(self.panel)
        self.x.run(["xdotool", "mousemove", "--window", str(self.panel), str(width // 2), str(height // 2),
                    "click", "1"])
        self.env.reports.expect("clicked", timeout=20)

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


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main()
