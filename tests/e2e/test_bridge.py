"""The command bridge, its access control and its events, end to end.

The real shell (velko-workspace-admin, built for the domain velko.test with the
app host app.velko.test) loads pages from the test web server over real HTTPS
with real host names. The pages call commands through the shell's page API,
window.__VELKO_SHELL__, or try to reach the shell around it (a message
handler of their own world, the call scheme the shell once had, a parent's
API from a frame), and report what they saw to the
server. Side effects are checked where they land: installer files in
TMPDIR/velko-update and runs of the speech client.

The speech client is a stand-in: a small spd-say placed first on PATH that
appends its arguments to a file, because a real utterance cannot be observed
from here. Everything else is the real program.
"""

import json
import os
import sys
import time
import unittest

import harness
from harness import rejected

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


class BridgeTestCase(harness.EnvironmentTestCase):
    """One environment per class; routes, reports and programs are reset per test."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()
        cls.speech_log = os.path.join(cls.env.root, "spd-say.log")
        cls.stand_ins = os.path.join(cls.env.root, "stand-ins")
        harness.install_program(cls.stand_ins, "spd-say", f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{cls.speech_log}'\n")

    def setUp(self):
        super().setUp()
        if os.path.exists(self.speech_log):
            os.unlink(self.speech_log)

    # ------------------------------------------------------------------ helpers

    def start(self, binary=None):
        """Starts the shell with its own TMPDIR; returns the program."""
        dirs = self.env.user_dirs()
        path = self.stand_ins + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        return self.launch([binary or self.shell], dirs=dirs, extra_env={"PATH": path})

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
            ("speak with text and an extra key runs the client", call("tts_speak", {"text": "panel speaks",
                                                                                "rate": 2, "extra": 1}),
             {"outcome": "resolved", "value": None, "type": "object"}),
            ("begin without a total answers the new file's path",
             call("velko_update_begin", {"filename": "panel-setup.deb", "total": None}), "PATH"),
            ("chunk after begin answers the byte count", call("velko_update_chunk", {"data": "aGVsbG8="}),
             {"outcome": "resolved", "value": 5, "type": "number"}),
        ]
        program, data = self.run_calls(harness.APP_HOST, [c for _, c, _ in cases])
        self.assertEqual(data["origin"], f"https://{harness.APP_HOST}")
        path = os.path.join(self.update_folder(program), "panel-setup.deb")
        for (label, _, want), got in zip(cases, data["results"]):
            got = {k: v for k, v in got.items() if k != "cmd"}
            if want == "PATH":
                self.assertEqual(got, {"outcome": "resolved", "value": path, "type": "string"}, label)
            elif want is None:
                self.assertEqual((got["outcome"], got["type"]), ("resolved", "boolean"), f"{label}: {got}")
            else:
                self.assertEqual(got, want, label)
        # The argument errors are answered before any body runs: only the
        # calls with good arguments created a file and spoke.
        self.assertEqual(self.update_files(program), ["panel-setup.deb"])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"hello")
        harness.wait_until(self.utterances, 10, "the speech client to run")
        time.sleep(0.5)
        spoken = self.utterances()
        self.assertEqual(len(spoken), 1, f"expected one utterance: {spoken}")
        self.assertIn("panel speaks", spoken[0])



class Origins(BridgeTestCase):
    """Which top-level documents may call: judged by the Origin the engine sends."""

    CALLS = [call("tts_available"), call("core:app|name"),
             call("velko_update_begin", {"filename": "origin-setup.deb"}),
             call("core:event|listen", {"event": "e2e-ping", "handler": 1}),
             call("core:event|emit", {"event": "e2e-ping", "payload": 1})]

    def check_refused(self, host, scheme="https"):
        program, data = self.run_calls(host, self.CALLS, scheme)
        self.assertEqual(data["origin"], f"{scheme}://{host}")
        self.assert_outcomes(data, [(c["cmd"], rejected(not_allowed(c["cmd"]))) for c in self.CALLS])
        self.assertEqual(self.update_files(program), [], f"a refused call from {scheme}://{host} created a file")

    def test_deep_subdomain_over_https_may_call_every_kind_of_command(self):
        program, data = self.run_calls(harness.DEEP_HOST, self.CALLS)
        self.assertEqual(data["origin"], f"https://{harness.DEEP_HOST}")
        results = data["results"]
        self.assertEqual((results[0]["outcome"], results[0]["type"]), ("resolved", "boolean"))
        self.assertEqual(results[1]["value"], "Velko-workspace-admin")
        expected_path = os.path.join(self.update_folder(program), "origin-setup.deb")
        self.assertEqual((results[2]["outcome"], results[2]["value"]), ("resolved", expected_path))
        self.assertEqual(results[3]["outcome"], "resolved")
        self.assertEqual(results[4], {"cmd": "core:event|emit", "outcome": "resolved", "value": None,
                                      "type": "object"})
        self.assertEqual(self.update_files(program), ["origin-setup.deb"])

    def test_app_host_over_plain_http_is_refused(self):
        self.check_refused(harness.APP_HOST, scheme="http")

    def test_bare_platform_domain_is_refused(self):
        self.check_refused(harness.BARE_HOST)

    def test_lookalike_domain_without_the_dot_is_refused(self):
        self.check_refused(harness.LOOKALIKE_HOST)

    def test_other_domain_is_refused(self):
        self.check_refused(harness.OTHER_HOST)

    def test_trusted_panel_with_an_opaque_origin_is_refused(self):
        # The panel's own address, sent with a sandbox policy: the document's
        # origin is opaque, the engine sends "Origin: null", and the host name
        # in the address must not count.
        calls = [call("tts_available"), call("velko_update_begin", {"filename": "opaque.deb"}),
                 call("tts_speak", {"text": "opaque speaks"})]
        with open(os.path.join(harness.PAGES_DIR, "bridge", "calls.html"), encoding="utf-8") as f:
            text = f.read().replace("@CALLS@", json.dumps(calls)).replace("@KIND@", "results")
        self.env.routes.set(harness.PANEL_PATH, harness.Response(
            text, headers={"Content-Security-Policy": "sandbox allow-scripts"}), host=harness.APP_HOST)
        program = self.start()
        data = self.expect_report("results", program)["data"]
        self.assertEqual((data["origin"], data["api"]), ("null", "object"))
        self.assert_outcomes(data, [(c["cmd"], rejected(not_allowed(c["cmd"]))) for c in calls])
        self.assertEqual(self.update_files(program), [])
        self.assertEqual(self.utterances(), [])


class Names(BridgeTestCase):
    def test_unlisted_and_near_miss_names_get_the_not_allowed_message(self):
        names = ["no_such_command", "TTS_AVAILABLE", "Tts_speak", "tts_available ", " tts_available",
                 "tts_availabl", "tts_", "velko_update", "velko_update_begin\u0000", "plugin:velko|tts_speak",
                 "core:app|Name", "core:app|name ", "core:app", "core:window|set_title", "core:window|close",
                 "core:window|set_size", "core:webview|navigate", "core:app|set_theme", "\u00e9t\u00e9"]
        calls = [call(n, {"text": "hi", "filename": "near.deb", "value": "hijacked"}) for n in names]
        program, data = self.run_calls(harness.APP_HOST, calls)
        self.assert_outcomes(data, [(repr(n), rejected(not_allowed(n))) for n in names])
        window = self.x.find_window(program.pid)
        self.assertEqual(self.x.title(window), TITLE, "core:window|set_title changed the title")
        self.assertEqual(self.update_files(program), [])
        self.assertEqual(self.utterances(), [])


class Events(BridgeTestCase):
    def test_listeners_get_each_emitted_event_once_in_order_until_unlisten(self):
        self.serve(harness.PANEL_PATH, "events.html", host=harness.APP_HOST)
        program = self.start()
        data = self.expect_report("events", program)["data"]
        self.assertNotIn("error", data)
        keys = ["event", "payload"]
        payloads = [{"n": 1}, "two", [3], None]
        expected = []
        for payload in payloads:
            expected += [{"handler": "first", "event": "e2e-ping", "payload": payload, "keys": keys},
                         {"handler": "second", "event": "e2e-ping", "payload": payload, "keys": keys}]
        expected.append({"handler": "second", "event": "e2e-ping", "payload": {"n": 5}, "keys": keys})
        self.assertEqual(data["events"], expected)
        self.assertEqual((data["answers"]["emit"], data["answers"]["unlisten"]), (None, None))

    def test_update_progress_event_reaches_a_page_listener(self):
        self.serve(harness.PANEL_PATH, "events.html", host=harness.APP_HOST)
        program = self.start()
        data = self.expect_report("events", program)["data"]
        self.assertNotIn("error", data)
        self.assertEqual(data["answers"]["begin"], os.path.join(self.update_folder(program), "events-setup.deb"))
        self.assertEqual(data["answers"]["chunk"], 5)
        self.assertEqual(data["progress"], [{"received": 5, "total": 10, "percent": 50}])
        with open(os.path.join(self.update_folder(program), "events-setup.deb"), "rb") as f:
            self.assertEqual(f.read(), b"hello")

    def test_listening_from_a_refused_origin_is_refused(self):
        self.serve("/bridge/events", "events.html", host=harness.LOOKALIKE_HOST)
        self.panel_goes_to(f"https://{harness.LOOKALIKE_HOST}/bridge/events")
        program = self.start()
        data = self.expect_report("events", program, where=harness.LOOKALIKE_HOST)["data"]
        self.assertEqual(data["error"], not_allowed("core:event|listen"))

    def test_a_new_document_gets_no_event_meant_for_the_listeners_of_the_one_before(self):
        # The first document listens for a page event and for the update
        # progress and leaves without unlistening. The second document's
        # handlers have the same numbers but listen for another event, so a
        # delivery to a listener left over from the first would reach them.
        self.serve(harness.PANEL_PATH, "listeners_first.html", host=harness.APP_HOST, NEXT="/bridge/second")
        self.serve("/bridge/second", "listeners_second.html", host=harness.APP_HOST)
        program = self.start()
        first = self.expect_report("listeners-first", program)["data"]
        self.assertNotIn("error", first)
        data = self.expect_report("listeners-second", program)["data"]
        self.assertNotIn("error", data)
        # The chunk was taken, so the shell did emit its progress event.
        self.assertEqual(data["answers"]["chunk"], 5)
        self.assertEqual(data["events"], [{"handler": "fresh-1", "event": "e2e-fresh", "payload": "fresh"},
                                          {"handler": "fresh-2", "event": "e2e-fresh", "payload": "fresh"}])



class Attacks(BridgeTestCase):
    HOSTILE_FRAME_HOSTS = [harness.OTHER_HOST, harness.LOOKALIKE_HOST]

    def serve_steal_panel(self, with_frames):
        """The hostile panel; with frames it waits at /bridge/go before it adds them (see serve_frames)."""
        frames = []
        if with_frames:
            frames = [{"src": f"https://{host}/bridge/frame"} for host in self.HOSTILE_FRAME_HOSTS]
            frames.append({"src": "/bridge/sandboxed", "sandbox": True})
            frames.append({"src": f"https://{harness.DEEP_HOST}/bridge/frame"})
        self.serve(harness.PANEL_PATH, "steal.html", host=harness.APP_HOST, FRAMES=json.dumps(frames))

    def serve_frames(self):
        """Serves the frames that try to reach the shell, then lets the panel add them."""
        for host in self.HOSTILE_FRAME_HOSTS:
            self.serve("/bridge/frame", "frame.html", host=host, LABEL=host)
        self.serve("/bridge/sandboxed", "frame.html", host=harness.APP_HOST, LABEL="sandboxed")
        self.serve("/bridge/frame", "frame.html", host=harness.DEEP_HOST, LABEL="trusted")
        self.env.routes.set("/bridge/go", harness.Response("go", "text/plain"), host=harness.APP_HOST)

    def test_page_hooking_every_global_sees_no_call_pass_and_its_calls_still_work(self):
        # The hostile panel hooks, before the first call, every global,
        # prototype member and DOM part a call could pass through (see
        # steal.html), then looks at resource timing, the API functions'
        # source and the document.
        self.serve_steal_panel(with_frames=False)
        program = self.start()
        data = self.expect_report("steal", program)["data"]
        self.assertNotIn("error", data)
        answers = data["answers"]
        self.assertIsInstance(answers[0], bool, f"the API stopped working under the patches: {data}")
        self.assertEqual(answers[:6], [answers[0]] * 6, f"JSON and byte calls under the patches: {answers}")
        self.assertEqual(answers[6:], [None, "rejected: " + not_allowed("no_such_command"), None, None])
        self.assertEqual(data["stolen"], {}, "a page hook saw a call, an answer, an event or the channel pass")
        # The hooks do catch an event sent the way a careless API would, so
        # the empty hunt above means something.
        self.assertTrue(any("dispatchEvent" in how for how in data["selftest"]), data["selftest"])
        self.assertTrue(any("detached node" in how for how in data["selftest"]), data["selftest"])
        # The native handler is not in the page's world, and the shell leaves no
        # global there but its API and the bridge script's two flags.
        self.assertEqual(data["handlers"], "undefined")
        self.assertEqual(sorted(data["globals"]), ["__VELKO_DESKTOP_BRIDGE_INSTALLED__", "__VELKO_DESKTOP__",
                                                   "__VELKO_SHELL__", "velkoReport"])

    def test_frames_of_every_kind_find_no_way_to_the_shell(self):
        # Cross-origin, look-alike, sandboxed and trusted-subdomain frames of
        # the hostile panel try the parent's API, a message handler of their
        # own, the parent's document, the old call scheme and messages shaped
        # like the shell's events. Each is refused by the engine before the
        # shell sees anything, so not even the trusted frame gets in.
        self.serve_steal_panel(with_frames=True)
        program = self.start()
        steal = self.expect_report("steal", program)["data"]
        self.assertEqual(steal["stolen"], {}, "the panel caught the channel (see the hook test)")
        self.serve_frames()
        frames = {harness.OTHER_HOST: (harness.OTHER_HOST, f"https://{harness.OTHER_HOST}"),
                  harness.LOOKALIKE_HOST: (harness.LOOKALIKE_HOST, f"https://{harness.LOOKALIKE_HOST}"),
                  "sandboxed": (harness.APP_HOST, "null"),
                  "trusted": (harness.DEEP_HOST, f"https://{harness.DEEP_HOST}")}
        expected = {"own page API": "undefined", "parent's page API": "threw SecurityError",
                    "message handlers": "undefined", "message handler by name": "threw TypeError",
                    "parent's document": "threw SecurityError", "old call scheme": "network error: TypeError",
                    "messages to the parent": "posted"}
        for label, (host, origin) in frames.items():
            frame = self.expect_report("frame", program, where=host, timeout=60)["data"]
            self.assertEqual((frame["label"], frame["origin"]), (label, origin))
            self.assertEqual(frame["results"], expected, f"frame {label}")
        # Time for a late side effect of an admitted call to land.
        time.sleep(1)
        self.assertEqual(self.update_files(program), [], "a frame's call created an installer file")
        self.assertEqual(self.utterances(), [], "a frame's call made the shell speak")

    def test_untrusted_page_firing_calls_while_navigating_to_the_panel_gets_none_admitted(self):
        self.serve("/bridge/race", "race.html", host=harness.LOOKALIKE_HOST, PANEL=harness.PANEL_URL)
        self.panel_goes_to(f"https://{harness.LOOKALIKE_HOST}/bridge/race")
        program = self.start()
        race = self.expect_report("race", program, where=harness.LOOKALIKE_HOST)["data"]
        # The panel address now serves the trusted page, which the race page
        # navigates to; it proves it is trusted by a call that works.
        self.serve(harness.PANEL_PATH, "calls.html", host=harness.APP_HOST,
                   CALLS=json.dumps([call("tts_available")]), KIND="arrived")
        arrived = self.expect_report("arrived", program, where=harness.APP_HOST)["data"]
        self.assertEqual(arrived["results"][0]["type"], "boolean", f"the trusted panel could not call: {arrived}")
        time.sleep(1.5)
        reports = [race] + [r["data"] for r in self.env.reports.all()
                            if r["data"].get("kind") == "race" and r["host"] == harness.LOOKALIKE_HOST]
        seen = [answer for report in reports for answer in report["seen"]]
        fired = max(report["fired"] for report in reports)
        self.assertGreater(fired, 100, "the race page fired too few calls to mean anything")
        self.assertTrue(seen, "the race page saw no answers at all")
        allowed = {"rejected:" + not_allowed("velko_update_begin"), "rejected:" + not_allowed("tts_speak"),
                   "rejected:TypeError"}
        self.assertEqual(set(seen) - allowed, set(), "the untrusted page saw an answer other than a refusal")
        self.assertEqual(self.update_files(program), [], "a call from the untrusted page created a file")
        self.assertEqual(self.utterances(), [], "a call from the untrusted page made the shell speak")
        self.assertEqual(self.x.title(self.x.find_window(program.pid)), TITLE)

    def test_panel_reaching_around_its_api_gets_nothing_run(self):
        # The trusted panel itself tries a message handler of its world and
        # every kind of request to the call scheme the shell once had; its API calls still work, so the
        # refusals are about the way, not the page.
        self.serve(harness.PANEL_PATH, "reach.html", host=harness.APP_HOST)
        program = self.start()
        data = self.expect_report("reach", program, timeout=90)["data"]
        self.assertEqual(data["control"], "boolean", "the panel's own calls failed, so the refusals prove nothing")
        dropped = "network error: TypeError"
        self.assertEqual(data["results"], {
            "message handlers": "undefined", "message handler by name": "threw TypeError",
            "fetch": dropped, "fetch, speech": dropped, "fetch, bytes": dropped,
            "fetch, no-cors": dropped, "GET": dropped, "image": "error", "form": "submitted"})
        time.sleep(1)
        self.assertEqual(self.update_files(program), [], "a call around the API created a file")
        self.assertEqual(self.utterances(), [], "a call around the API made the shell speak")

    def test_remote_panel_opens_the_built_in_page_neither_in_a_frame_nor_in_its_place(self):
        # The built-in page counts as the shell's own; a remote document that
        # could put it into the view would hand the local grants on.
        self.serve(harness.PANEL_PATH, "asset.html", host=harness.APP_HOST, ASSET="velko://localhost/index.html")
        program = self.start()
        frame = self.expect_report("asset-frame", program)["data"]
        self.assertEqual(frame["frame"], "about:blank", "a frame of the remote panel opened the built-in page")
        top = self.expect_report("asset-top", program, timeout=30)["data"]
        self.assertEqual((top["origin"], top["href"], top["api"]),
                         (f"https://{harness.APP_HOST}", harness.PANEL_URL, "object"))


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
