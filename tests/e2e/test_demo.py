"""The demo panel (demo/index.html) in the real shell, driven by mouse clicks.

The real shell loads the demo page from the test web server at the panel
address; the test clicks its buttons with xdotool, as a person would, at the
places the page reports for them. The page reports what it shows to /report
only because the server sends it to the address with "demo-report=1" (the
one hook the page has for this).

The speech client and the lookup program are the stand-ins of
tests/e2e/standins, first on the shell's PATH: they record the arguments the
real programs would receive, because an utterance cannot be observed here
(see test_speech.py). The update file is the real one the shell wrote in the
update folder under the shell's TMPDIR.
"""

import hashlib
import json
import os
import sys
import time
import unittest

import harness
from test_speech import CANCEL, WHICH, speak_runs

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(harness.E2E_DIR)), "demo"))
import run_demo  # noqa: E402

STANDINS = os.path.join(harness.E2E_DIR, "standins")
ANNOUNCEMENT = "Welcome to Northwind Studio. Three new members are waiting for approval."
UPDATE_NAME = "velko-workspace-admin-demo-update.AppImage"
PIECE_BYTES = 256 * 1024
PIECES = 16
TOTAL = PIECE_BYTES * PIECES
# How long the shell is given to quit after the download, which it would do
# about 900 ms after an installer hand-off.
NO_EXIT_SECONDS = 2.5


def demo_payload_sha256():
    """SHA-256 of the file the page streams: the top byte of each state of a 32-bit LCG seeded with 1."""
    data = bytearray(TOTAL)
    state = 1
    for i in range(TOTAL):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        data[i] = state >> 24
    return hashlib.sha256(data).hexdigest()


class DemoPanel(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self):
        """Serves the demo, starts the shell and waits until the page's buttons can be clicked."""
        run_demo.serve_demo(self.env, report=True)
        self.runs_log = os.path.join(self.env.root, f"runs-{self.id().rsplit('.', 1)[-1]}.log")
        search_path = STANDINS + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        self.program = self.launch([self.shell], extra_env={"PATH": search_path,
                                                             "VELKO_STANDIN_LOG": self.runs_log})
        self.window = self.x.find_window(self.program.pid)
        harness.wait_until(lambda: self.x.is_maximized(self.window), 20, "the window to be maximised")
        page = self.expect("demo-layout", lambda: run_demo.layout(self.env, self.window))
        self.assertTrue(page["shell"], f"the page did not find the shell's page API: {page}")
        speech = self.expect("demo-speech", lambda: self.env.reports.expect("demo-speech", timeout=20)["data"])
        self.assertTrue(speech["available"], "no pong for the page's ping, though a speech client is on PATH")
        return page["buttons"]

    def expect(self, what, wait):
        try:
            return wait()
        except harness.HarnessError as exc:
            raise AssertionError(f"{what}: {exc}; shell alive={self.program.alive()}"
                                 f" stderr:\n{self.program.stderr()[-3000:]}") from None

    def runs(self):
        """Every stand-in run so far, as (program, arg, ...)."""
        if not os.path.exists(self.runs_log):
            return []
        with open(self.runs_log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f.read().splitlines()]
        return [tuple([e["program"]] + [bytes.fromhex(h).decode("utf-8", "surrogateescape") for h in e["argv_hex"]])
                for e in entries]

    def wait_runs(self, expected):
        self.expect(f"stand-in runs {expected}",
                    lambda: harness.wait_until(lambda: len(self.runs()) >= len(expected), 20,
                                               f"{len(expected)} stand-in runs (so far {self.runs()})"))
        time.sleep(0.5)
        self.assertEqual(self.runs(), expected)

    def test_clicking_speak_starts_the_speech_client_with_the_announcement_and_stop_cancels_it(self):
        buttons = self.start()
        # The page's ping made the bridge look the client up once.
        self.wait_runs([WHICH])
        run_demo.click(self.env, self.window, buttons["speak"])
        spoke = self.expect("the Speak click", lambda: self.env.reports.expect("demo-spoke", timeout=20)["data"])
        self.assertTrue(spoke["trusted"], "the Speak press did not come from a real click")
        self.assertEqual(spoke["message"], {"type": "velko.tts.speak", "text": ANNOUNCEMENT, "lang": "en-US",
                                            "rate": 1})
        # English at the normal rate: language "en", rate 0.
        spoken = [WHICH] + speak_runs("0", "en", ANNOUNCEMENT)
        self.wait_runs(spoken)
        run_demo.click(self.env, self.window, buttons["stop"])
        self.wait_runs(spoken + [WHICH, CANCEL])

    def test_download_fills_the_bar_from_the_events_and_stores_the_whole_payload_without_installing(self):
        buttons = self.start()
        run_demo.click(self.env, self.window, buttons["update"])
        done = self.expect("the download", lambda: self.env.reports.expect("demo-update", timeout=120)["data"])
        folder = os.path.join(self.program.dirs.tmp, "velko-update")
        path = os.path.join(folder, UPDATE_NAME)
        self.assertEqual(done.get("outcome"), "done", f"the page's download failed: {done}")
        self.assertEqual(done["path"], path)
        self.assertEqual(done["progress"], {"received": TOTAL, "total": TOTAL, "percent": 100},
                         "the last progress event the page saw")
        self.assertEqual(done["events"], PIECES, "one progress event per piece")
        self.assertEqual((done["bar"], done["percentText"]), ("100%", "100%"), "what the bar shows at the end")
        self.assertIn("4.0 MiB of 4.0 MiB", done["figures"])

        self.assertEqual(os.listdir(folder), [UPDATE_NAME])
        self.assertEqual(os.path.getsize(path), TOTAL)
        with open(path, "rb") as f:
            stored = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(stored, demo_payload_sha256(), "the stored file differs from the demo's payload")
        # No hand-off was asked for, so the shell must still be running.
        time.sleep(NO_EXIT_SECONDS)
        self.assertTrue(self.program.alive(), f"the shell ended after the download (rc {self.program.returncode})")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
