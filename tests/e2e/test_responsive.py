"""Commands that wait on the outside world leave the window running.

The speech commands look the client up with `which` and cancel the utterance
in progress with `spd-say -C` before each utterance. Here both stand-ins on
PATH sleep for a second, as a stuck speech server would, and record what they
were asked (the real programs' effect cannot be observed from here). While
the panel's three speak calls wait on them, the page must keep painting
animation frames, and the answers and the utterances must come in the order
of the calls. A document that goes away with calls still queued takes them
with it: they run no body and get no answer, and the shell goes on serving
the next document.
"""

import json
import os
import sys
import time
import unittest

import harness

HELPER_SECONDS = 1


class SlowSpeech(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()
        cls.log = os.path.join(cls.env.root, "speech.log")
        cls.bin = os.path.join(cls.env.root, "slow-bin")
        programs = {
            "which": f"#!/bin/sh\n/bin/sleep {HELPER_SECONDS}\nexit 0\n",
            "spd-say": ("#!/bin/sh\n"
                        f"if [ \"$1\" = -C ]; then /bin/sleep {HELPER_SECONDS}; fi\n"
                        f"printf '%s\\n' \"$*\" >> '{cls.log}'\n"),
        }
        for name, text in programs.items():
            harness.install_program(cls.bin, name, text)

    def setUp(self):
        super().setUp()
        if os.path.exists(self.log):
            os.unlink(self.log)

    def spoken(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [line.rsplit(" -- ", 1)[-1] for line in f.read().splitlines() if line != "-C"]

    def start(self, leave):
        self.env.routes.page(harness.PANEL_PATH, os.path.join("slow", "panel.html"), host=harness.APP_HOST,
                             substitutions={"LEAVE": "true" if leave else "false"})
        path = self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        return self.launch([self.shell], extra_env={"PATH": path})

    def test_the_window_paints_while_speech_helpers_wait_and_answers_keep_the_call_order(self):
        program = self.start(leave=False)
        data = self.env.reports.expect("slow", timeout=60)["data"]
        self.assertNotIn("error", data)
        self.assertEqual(data["order"], ["one: null", "two: null", "three: null"])
        self.assertEqual(data["version"], "1.0.0")
        # 1.5 s at the usual 60 frames a second; a loop held by the helpers paints none.
        self.assertGreater(data["during"], 15, "the window stopped painting while a helper ran")
        harness.wait_until(lambda: len(self.spoken()) == 3, 10, "three utterances")
        self.assertEqual(self.spoken(), ["one", "two", "three"])
        self.assertTrue(program.alive())

    def test_calls_queued_by_a_document_that_goes_away_are_dropped_and_the_next_document_is_served(self):
        self.env.routes.page("/slow/after", os.path.join("bridge", "calls.html"), host=harness.APP_HOST,
                             substitutions={"CALLS": json.dumps([{"cmd": "core:app|version"}]), "KIND": "after"})
        program = self.start(leave=True)
        after = self.env.reports.expect("after", timeout=60)["data"]
        self.assertEqual(after["results"][0]["value"], "1.0.0", after)
        # Time for every queued call to have run, had it not been dropped.
        time.sleep(4 * HELPER_SECONDS + 1)
        self.assertTrue(program.alive(), f"the shell ended: {program.stderr()[-2000:]}")
        self.assertLessEqual(len(self.spoken()), 1, "a call of the document that went away ran after it")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
