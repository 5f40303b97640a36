"""What the shell writes to its log (GLib's structured logging), end to end.

The real shell loads a page of a foreign origin that calls a command it may
not call, with an argument that must never be written anywhere, and a command
name that tries to forge a log line of its own. The shell's standard streams
are where GLib's default writer puts the lines when the shell is not started
by the journal (GLib puts debug lines on standard output and messages and
warnings on standard error).
"""

import json
import sys
import unittest

import harness
from test_bridge import call

SECRET = "s3cret-argument-3f9a1c"
FORGED = "refused call of velko_update_install from https://app.velko.test"
CALLS_PATH = "/bridge/calls"
FOREIGN = f"https://{harness.OTHER_HOST}"


class Log(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def run_foreign_calls(self, extra_env):
        calls = [call("tts_speak", {"text": SECRET, "lang": "en"}), call("tts_speak\n" + FORGED, {"text": SECRET})]
        self.env.routes.page(CALLS_PATH, "bridge/calls.html", host=harness.OTHER_HOST,
                             substitutions={"CALLS": json.dumps(calls), "KIND": "results"})
        self.env.routes.set(harness.PANEL_PATH, harness.Response("", "text/plain", 302,
                                                                 {"Location": FOREIGN + CALLS_PATH}),
                            host=harness.APP_HOST)
        program = self.launch([self.shell], extra_env=extra_env)
        try:
            data = self.env.reports.expect("results", timeout=40, where=harness.OTHER_HOST)["data"]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{program.stderr()[-3000:]}") from None
        self.assertEqual([r["outcome"] for r in data["results"]], ["rejected", "rejected"], data)
        program.kill()
        return program.stdout(), program.stderr()

    def test_refused_call_is_logged_with_name_and_origin_and_never_its_arguments(self):
        cases = [("default", {}), ("debug on", {"G_MESSAGES_DEBUG": "all"})]
        for name, extra_env in cases:
            with self.subTest(name):
                self.env.reset()
                stdout, stderr = self.run_foreign_calls(extra_env)
                log = stdout + stderr
                self.assertIn(f"refused call of tts_speak from {FOREIGN}", stderr)
                self.assertNotIn(SECRET, log, "a call's argument reached the log")
                # The name with a line feed in it is written escaped, on its own line.
                self.assertIn(f"refused call of tts_speak\\x0a{FORGED} from {FOREIGN}", stderr)
                lines = log.splitlines()
                self.assertFalse(any(line.startswith(FORGED) or f": {FORGED}" in line for line in lines),
                                 "a page forged a log line")
                # Debug detail only when asked for.
                self.assertEqual("spell checking in" in log, bool(extra_env), log[-2000:])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
