"""The shell's end after an installer hand-off, with the window closed during the countdown.

After a successful velko_update_install the shell ends itself 900 ms later.
If the user closes the window in between, the process is already on its way
out when the countdown runs out; exactly one exit must happen, with status 0,
and nothing may crash. The real shell loads pages/update/panel.html, delivers
a small .deb and hands it to a stand-in desktop opener; each run then closes
the window at a different point of the countdown, from its start to just
before its end.
"""

import json
import os
import sys
import time
import unittest

import harness

RUNS = 20
COUNTDOWN = 0.9
PACKAGE = "velko_2.0_amd64.deb"
CONTENT = "not really a package, only twelve bytes and more\n"


class CloseDuringCountdown(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()
        # The opener only has to start and end; a real one would look for a
        # package installer on a desktop the test does not have.
        cls.bin = os.path.join(cls.env.root, "opener-bin")
        harness.install_program(cls.bin, "xdg-open", "#!/bin/sh\nexit 0\n")

    def run_once(self, close_after):
        """Hands over the package, closes the window close_after s after the answer; returns a description."""
        steps = [{"call": "velko_update_begin", "args": {"filename": PACKAGE, "total": len(CONTENT)}},
                 {"stream": CONTENT, "separate": [], "slice": 400},
                 {"call": "velko_update_install"}]
        self.env.reset()
        self.env.routes.page(harness.PANEL_PATH, os.path.join("update", "panel.html"), host=harness.APP_HOST,
                             substitutions={"STEPS": json.dumps(steps)})
        path = f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}"
        program = self.launch([self.shell], extra_env={"PATH": path})
        window = self.env.x.find_window(program.pid)
        data = self.env.reports.expect("update", timeout=60)["data"]
        install = data["results"][-1]
        self.assertEqual(install["outcome"], "resolved", f"the hand-off failed: {install}")
        # The page's clock is the machine's wall clock, like time.time().
        answered = install["answered"] / 1000
        time.sleep(max(0.0, answered + close_after - time.time()))
        closed = time.time()
        self.env.x.close(window)
        rc = program.wait(15)
        self.assertEqual(rc, 0, f"exit status (negative: killed by that signal); stderr:\n{program.stderr()[-3000:]}")
        return closed - answered

    def test_closing_the_window_at_any_point_of_the_countdown_ends_the_shell_once_with_status_0(self):
        inside = 0
        for run in range(RUNS):
            # From the start of the countdown to 50 ms before its end.
            close_after = 0.05 + run * (COUNTDOWN - 0.1) / (RUNS - 1)
            with self.subTest(run=run, close_after=round(close_after, 3)):
                at = self.run_once(close_after)
                harness.log(f"run {run}: window closed {at:.3f} s into the countdown")
                inside += at < COUNTDOWN
        # A loaded machine may close a few windows late; most closes must land
        # inside the countdown, or the runs did not test what they are for.
        self.assertGreaterEqual(inside, RUNS * 3 // 4, "too few windows were closed during the countdown")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
