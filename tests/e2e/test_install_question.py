"""The installer question cannot be clicked or typed through.

The real shell loads pages/update/click_through.html as its panel over real
HTTPS. The page stores a whole AppImage and asks to start it once at load:
the test reads from that question, through the accessibility service, where
its "Install and restart" button is on the screen, and closes it with Escape
(closing works at once). Then the page waits for the user's next press, as a
page that wants its installer accepted unread would: it asks again on the
mousedown of its button, which fills the window, or on a Space, so that the
rest of a double-click, or the keys typed on, land on the new question.

The input is real X input (xdotool under Xvfb, one command per pattern so
that the gaps are the ones written). The installer is a small /bin/sh script
that the shell starts itself; it only writes a marker file, which is how a
run shows. Where the question must hold, nothing may run, the shell must go
on, the question must stay open until the user answers it, and the page gets
"installation cancelled" when the user then chooses Cancel: with Escape after
a click pattern, and after a key pattern with Space once "Install and
restart" works, since the keyboard must still be on Cancel then.
"""

import contextlib
import json
import os
import subprocess
import sys
import threading
import time
import unittest

import harness

INSTALLER = "Velko-2.0.AppImage"
# How long after the first press the tests look again: past every input
# pattern and past the second after which the question may be accepted, so
# that a late effect of the pattern would have shown.
SETTLE = 1.5


def installer_script(marker):
    """An installer that only leaves a marker, the sign that it ran."""
    return "\n".join(["#!/bin/sh", "# Velko 2.0 test installer: it only records that it ran.",
                      f"date +%s.%N > '{marker}.part'", f"mv '{marker}.part' '{marker}'", "exit 0", ""])


# Each pattern is the user's input after the page armed itself: the first
# press starts the install, the rest lands where the question comes up.
# "click" is a left click at the accept button's position.
CASES = [
    ("a double-click whose second click comes 80 ms later", "mouse",
     ["click", ("sleep", 0.08), "click"], "holds"),
    ("a double-click whose second click comes 250 ms later", "mouse",
     ["click", ("sleep", 0.25), "click"], "holds"),
    ("a second click 600 ms later", "mouse",
     ["click", ("sleep", 0.6), "click"], "holds"),
    ("Space, then Right and Space within 600 ms", "keys",
     [("key", "space"), ("sleep", 0.3), ("key", "Right"), ("sleep", 0.3), ("key", "space")], "holds"),
    ("Space, then Tab and Space within 600 ms", "keys",
     [("key", "space"), ("sleep", 0.3), ("key", "Tab"), ("sleep", 0.3), ("key", "space")], "holds"),
    ("a second click 1.5 s later, on the question focused all that time", "mouse",
     ["click", ("sleep", 1.5), "click"], "accepts"),
]


@harness.x11_only("real pointer and key input, and the accept button's place on the screen")
class ClickThrough(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self, mode):
        """Starts the shell on the page; returns (program, marker, exit record, accept button's centre)."""
        marker = os.path.join(self.env.root, f"installer-ran-{time.monotonic_ns()}")
        installer = {"name": INSTALLER, "text": installer_script(marker)}
        self.env.routes.page(harness.PANEL_PATH, os.path.join("update", "click_through.html"),
                             host=harness.APP_HOST,
                             substitutions={"MODE": json.dumps(mode), "INSTALLER": json.dumps(installer)})
        program = self.launch([self.shell])
        exited = {}

        def watch():
            program.popen.wait()
            exited["at"] = time.time()
        threading.Thread(target=watch, name="exit-watch", daemon=True).start()
        try:
            self.panel = self.x.find_window(program.pid, timeout=30)
            # The question at load: where its accept button is, then Escape.
            question = self.x.install_question(program.pid, timeout=30)
            button = harness.wait_until(lambda: self.found(self.x.accept_button(program.pid)), 20,
                                        "the accept button through the accessibility service", interval=0.2)
            self.x.answer_install_question(program.pid, accept=False)
            harness.wait_until(lambda: question not in self.x.windows_of(program.pid), 10,
                               "the first question to close")
            first = self.env.reports.expect("answer", timeout=20)["data"]["result"]
            self.assertEqual((first["round"], first["outcome"], first["value"]),
                             ("calibration", "rejected", "installation cancelled"), first)
            self.env.reports.expect("armed", timeout=20)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; alive={program.alive()} stderr:\n{program.stderr()[-3000:]}") from None
        self.assertFalse(os.path.exists(marker), "the installer ran although the user pressed Escape")
        x, y, width, height = button["extents"]
        return program, marker, exited, (x + width // 2, y + height // 2)

    @staticmethod
    def found(state):
        return state if state.get("found") and state["extents"][2] > 0 else None

    def run_pattern(self, pattern, at):
        """Plays the pattern as one xdotool command, so that its gaps are not stretched by the test."""
        # (No --sync: it waits for the pointer to move, which it does not when it is there already.)
        argv = ["xdotool", "mousemove", str(at[0]), str(at[1]), "sleep", "0.1"]
        for step in pattern:
            if step == "click":
                argv += ["click", "1"]
            elif step[0] == "sleep":
                argv += ["sleep", str(step[1])]
            else:
                argv += ["key", step[1]]
        self.x.run(argv)

    def assert_holds(self, program, marker, pressed_at, choose="Escape"):
        """Nothing ran and the question is still open; then the user cancels it with the key choose."""
        try:
            question = self.x.install_question(program.pid, timeout=10)
        except harness.HarnessError:
            answers = [r["data"]["result"] for r in self.env.reports.all() if r["data"].get("kind") == "answer"]
            self.fail(f"no question stayed open: installer ran={os.path.exists(marker)},"
                      f" alive={program.alive()}, the page's answers {answers}")
        time.sleep(max(0.0, pressed_at + SETTLE - time.monotonic()))
        self.assertIn(question, self.x.windows_of(program.pid), "the question went before the user answered it")
        self.assertFalse(os.path.exists(marker), "the installer ran: the question was clicked or typed through")
        self.assertTrue(program.alive(), f"the shell ended (rc {program.returncode})")
        self.assertTrue(self.env.reports.absent("answer", 0.1), "the page got an answer the user never gave")
        # The user reads it and says no.
        if choose == "Escape":
            self.x.answer_install_question(program.pid, accept=False)
        else:
            # Once "Install and restart" works, the keyboard is still on Cancel: the keys typed on
            # earlier did not move it there, now or late.
            harness.wait_until(lambda: self.x.accept_button(program.pid).get("sensitive"), 10,
                               "Install and restart to become sensitive", interval=0.2)
            self.x.run(["xdotool", "key", choose])
        result = self.env.reports.expect("answer", timeout=20)["data"]["result"]
        self.assertEqual((result["round"], result["outcome"], result["value"]),
                         ("attack", "rejected", "installation cancelled"), result)
        return result

    def test_a_question_under_the_users_clicks_and_keys_takes_no_early_yes(self):
        for what, mode, pattern, expected in CASES:
            with self.subTest(what):
                self.env.reset()
                program, marker, exited, centre = self.start(mode)
                if mode == "keys":
                    # Into the page first, so that it has the keyboard; it asks only on a key.
                    self.x.click(self.panel, 20, 20)
                # The user comes back to the page a moment later, as a user would after the first question.
                time.sleep(1.0)
                pressed_at = time.monotonic()
                self.run_pattern(pattern, centre)
                if expected == "holds":
                    result = self.assert_holds(program, marker, pressed_at,
                                               choose="space" if mode == "keys" else "Escape")
                    time.sleep(0.5)
                    self.assertFalse(os.path.exists(marker), "the installer ran after Cancel")
                    self.assertTrue(program.alive(), f"the shell ended after Cancel (rc {program.returncode})")
                    # The attack went to the question only if the page got no more than the press that
                    # asked; on a machine so busy that the question came up after the rest of the pattern,
                    # this run tried nothing, and says so instead of passing.
                    own = [p for p in result["presses"] if p["kind"] == mode]
                    if len(own) > 1:
                        self.skipTest(f"the question came up after the rest of the pattern: {result['presses']}")
                else:
                    self.assert_accepted(program, marker, exited)

    def assert_accepted(self, program, marker, exited):
        """The hand-off as without any delay: the path answered, the installer run, exit 0 about 900 ms later."""
        try:
            result = self.env.reports.expect("answer", timeout=20)["data"]["result"]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; alive={program.alive()} stderr:\n{program.stderr()[-3000:]}") from None
        path = os.path.join(program.dirs.tmp, "velko-update", INSTALLER)
        self.assertEqual((result["round"], result["outcome"], result["value"]), ("attack", "resolved", path))
        self.assertEqual(program.wait(15), 0, f"exit status; stderr:\n{program.stderr()[-2000:]}")
        harness.wait_until(lambda: "at" in exited, 5, "the exit watcher")
        delay = exited["at"] - result["answered"] / 1000
        harness.log(f"the shell exited {delay:.3f} s after the page saw the hand-off answer")
        self.assertGreaterEqual(delay, 0.7, "the shell exited too soon after answering the hand-off")
        self.assertLessEqual(delay, 5.0, "the shell exited too late after answering the hand-off")
        harness.wait_until(lambda: os.path.exists(marker), 10, "the installer's marker file")

    def test_losing_focus_starts_the_second_over(self):
        program, marker, exited, centre = self.start("mouse")
        # Another program's window, away from the question, to take the focus for a moment.
        other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another program"], env=self.x.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (other.kill(), other.wait(5)))
        others = harness.wait_until(lambda: self.x.windows_of(other.pid) or self.xmessage_windows(), 15,
                                    "the other program's window")
        self.click(centre)
        question = self.x.install_question(program.pid, timeout=10)
        shown = time.monotonic()
        harness.wait_until(lambda: self.active() == question, 5, "the question to be the active window")
        # 0.6 s focused, then away and back.
        time.sleep(max(0.0, shown + 0.6 - time.monotonic()))
        self.x.run(["xdotool", "windowactivate", "--sync", str(others[0])])
        time.sleep(0.2)
        back = time.monotonic()
        self.x.run(["xdotool", "windowactivate", "--sync", str(question)])
        # More than a second since the question came up, but only 0.7 s since it has the focus again.
        time.sleep(max(0.0, back + 0.7 - time.monotonic()))
        self.assertEqual(self.active(), question, "the question lost the focus on its own")
        self.click(centre)
        time.sleep(0.3)
        self.assertIn(question, self.x.windows_of(program.pid), "a click 0.7 s after the focus came back went through")
        self.assertFalse(os.path.exists(marker), "a click 0.7 s after the focus came back started the installer")
        self.assertTrue(self.env.reports.absent("answer", 0.1), "the page got an answer the user never gave")
        # A whole second after the focus came back, the same click agrees.
        time.sleep(max(0.0, back + 1.5 - time.monotonic()))
        self.click(centre)
        self.assert_accepted(program, marker, exited)

    def click(self, at):
        self.x.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "sleep", "0.1", "click", "1"])

    def active(self):
        done = self.x.run(["xdotool", "getactivewindow"], check=False)
        with contextlib.suppress(ValueError):
            return int(done.stdout.strip())
        return None

    def xmessage_windows(self):
        done = self.x.run(["xdotool", "search", "--class", "Xmessage"], check=False)
        return [int(w) for w in done.stdout.split() if w.strip().isdigit()]


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
