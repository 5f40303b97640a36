"""The command bridge, its access control and its events, end to end.

The real shell (velko-workspace-admin, built for the domain velko.test with the
app host app.velko.test) loads pages from the test web server over real HTTPS
with real host names. The pages call commands through the shell's page API,
window.__VELKO_SHELL__, or attack its transport (POSTs to velko-ipc://), and
report what they saw to the server. Side effects are checked where they land:
installer files in TMPDIR/velko-update and runs of the speech client.

The speech client is a stand-in: a small spd-say placed first on PATH that
appends its arguments to a file, because a real utterance cannot be observed
from here. Everything else is the real program.
"""

import json
import os
import stat
import sys
import time
import unittest

import harness

TITLE = harness.WINDOW_TITLE
CALLS_PATH = "/bridge/calls"


def not_allowed(command):
    return f"Command {command} not allowed by ACL"


def call(cmd, args=None, raw=None):
    """One call for pages/bridge/calls.html; raw is a list of byte values sent as an ArrayBuffer."""
    entry = {"cmd": cmd}
    if raw is not None:
        entry["bytes"] = list(raw)
    elif args is not None:
        entry["args"] = args
    return entry


def rejected(text):
    return {"outcome": "rejected", "value": text, "type": "string"}


class BridgeTestCase(unittest.TestCase):
    """One environment per file; routes, reports and programs are reset per test."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        cls.env = harness.Environment()
        cls.env.start()
        cls.x = cls.env.x
        cls.speech_log = os.path.join(cls.env.root, "spd-say.log")
        cls.stand_ins = os.path.join(cls.env.root, "stand-ins")
        os.makedirs(cls.stand_ins, exist_ok=True)
        client = os.path.join(cls.stand_ins, "spd-say")
        with open(client, "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s\\n' \"$*\" >> '{cls.speech_log}'\n")
        os.chmod(client, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)

    @classmethod
    def tearDownClass(cls):
        cls.env.stop()

    def setUp(self):
        self.env.reset()
        if os.path.exists(self.speech_log):
            os.unlink(self.speech_log)

    # ------------------------------------------------------------------ helpers

    def start(self, binary=None):
        """Starts the shell with its own TMPDIR; returns the program."""
        dirs = self.env.user_dirs()
        path = self.stand_ins + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        program = self.env.launch([binary or self.shell], dirs=dirs, extra_env={"PATH": path})
        self.addCleanup(program.kill)
        return program

    def update_folder(self, program):
        return os.path.join(program.dirs.tmp, "velko-update")

    def update_files(self, program):
        folder = self.update_folder(program)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def utterances(self):
        """The stand-in's runs that would have spoken; tts_stop's cancel run ("-C") is left out."""
        if not os.path.exists(self.speech_log):
            return []
        with open(self.speech_log, encoding="utf-8") as f:
            return [line for line in f.read().splitlines() if line != "-C"]

    def serve(self, path, page, host=None, **substitutions):
        self.env.routes.page(path, os.path.join("bridge", page), host=host, substitutions=substitutions)

    def serve_calls(self, host, calls, kind="results"):
        self.serve(CALLS_PATH, "calls.html", host=host, CALLS=json.dumps(calls), KIND=kind)

    def panel_goes_to(self, address):
        """The panel address answers with a redirect, so the top document is the one at address."""
        self.env.routes.set(harness.PANEL_PATH, harness.Response("", "text/plain", 302, {"Location": address}),
                            host=harness.APP_HOST)

    def expect_report(self, kind, program, timeout=40, where=None):
        try:
            return self.env.reports.expect(kind, timeout=timeout, where=where)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; shell alive={program.alive()} stderr:\n{program.stderr()[-3000:]}") \
                from None

    def run_calls(self, host, calls, scheme="https"):
        """Runs calls from a top-level page at scheme://host and returns the page's report data."""
        self.serve_calls(host, calls)
        if host == harness.APP_HOST and scheme == "https":
            self.serve(harness.PANEL_PATH, "calls.html", host=host, CALLS=json.dumps(calls), KIND="results")
        else:
            self.panel_goes_to(f"{scheme}://{host}{CALLS_PATH}")
        program = self.start()
        data = self.expect_report("results", program, where=host)["data"]
        self.assertEqual(data["api"], "object", f"the page API was missing on {scheme}://{host}")
        self.assertEqual(len(data["results"]), len(calls))
        return program, data

    def assert_outcomes(self, data, expected):
        for (label, want), got in zip(expected, data["results"]):
            got = {k: v for k, v in got.items() if k != "cmd"}
            self.assertEqual(got, want, f"{label} (from {data['origin']})")


class CommandsFromThePanel(BridgeTestCase):
    def test_panel_calls_get_exact_results_and_argument_error_strings(self):
        total_text = "invalid args `total` for command `velko_update_begin`: "
        cases = [
            ("chunk before begin has no download", call("velko_update_chunk", {"data": "aGVsbG8="}),
             rejected("no download in progress")),
            ("install before begin has no download", call("velko_update_install"),
             rejected("no download in progress")),
            ("speak without text names the missing key", call("tts_speak", {}),
             rejected("invalid args `text` for command `tts_speak`: command tts_speak missing required key text")),
            ("speak with a number as text is a type error", call("tts_speak", {"text": 5}),
             rejected("invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string")),
            ("speak with a number as lang names lang", call("tts_speak", {"text": "hi", "lang": 7}),
             rejected("invalid args `lang` for command `tts_speak`: invalid type: integer `7`,"
                      " expected a string")),
            ("chunk with raw bytes is a bytes-payload error", call("velko_update_chunk", raw=b"aGVsbG8="),
             rejected("invalid args `data` for command `velko_update_chunk`: command velko_update_chunk expected"
                      " a value for key data but the IPC call used a bytes payload")),
            ("begin with a negative total is an invalid value",
             call("velko_update_begin", {"filename": "setup.deb", "total": -1}),
             rejected(total_text + "invalid value: integer `-1`, expected an unsigned 64-bit integer")),
            ("begin with a fractional total is an invalid type",
             call("velko_update_begin", {"filename": "setup.deb", "total": 1.5}),
             rejected(total_text + "invalid type: floating point `1.5`, expected an unsigned 64-bit integer")),
            ("availability answers a boolean", call("tts_available"), None),
            ("availability accepts raw bytes", call("tts_available", raw=b"\x00\xff"), None),
            ("availability accepts an array body", call("tts_available", [1, 2]), None),
            ("stop answers null", call("tts_stop"), {"outcome": "resolved", "value": None, "type": "object"}),
            ("app name", call("core:app|name"),
             {"outcome": "resolved", "value": "Velko-workspace-admin", "type": "string"}),
            ("app version", call("core:app|version"), {"outcome": "resolved", "value": "1.0.0", "type": "string"}),
            ("app identifier", call("core:app|identifier"),
             {"outcome": "resolved", "value": "io.velko.desktop.workspace-admin", "type": "string"}),
        ]
        program, data = self.run_calls(harness.APP_HOST, [c for _, c, _ in cases])
        self.assertEqual(data["origin"], f"https://{harness.APP_HOST}")
        for (label, _, want), got in zip(cases, data["results"]):
            got = {k: v for k, v in got.items() if k != "cmd"}
            if want is None:
                self.assertEqual((got["outcome"], got["type"]), ("resolved", "boolean"), f"{label}: {got}")
            else:
                self.assertEqual(got, want, label)
        # The argument errors are answered before any body runs: nothing was
        # created and nothing was spoken.
        self.assertEqual(self.update_files(program), [])
        self.assertEqual(self.utterances(), [])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
