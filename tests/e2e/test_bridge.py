"""The command bridge, its access control and its events, end to end.

The real shell (velko-workspace-admin, built for the domain velko.test with the
app host app.velko.test) loads pages from the test web server over real HTTPS
with real host names. The pages call commands through the shell's page API,
window.__VELKO_SHELL__, or attack its transport (POSTs to velko-ipc://), and
report what they saw to the server. Side effects are checked where they land:
installer files in TMPDIR/velko-update and runs of the speech client.

The forgery tests need the shell's real call key, which no page can learn:
the test, root inside its namespaces, reads it out of the memory of the
shell's web process and of the shell, and serves it to the forging frames.
The shell has nothing made for this; where the memory cannot be read, only
the parts that need the real key are skipped.

The speech client is a stand-in: a small spd-say placed first on PATH that
appends its arguments to a file, because a real utterance cannot be observed
from here. Everything else is the real program.
"""

import json
import os
import re
import stat
import sys
import time
import unittest

import harness
from harness import rejected

TITLE = harness.WINDOW_TITLE
CALLS_PATH = "/bridge/calls"
# The key pages/bridge/steal.html hands its frames besides any key it learned.
GUESSED_KEY = "0" * 32
# The call key as the rendered page script holds it, in 8-bit text or in UTF-16 (little-endian).
KEY_IN_SCRIPT = re.compile(rb"const KEY = '([0-9a-f]{32})'|" +
                           re.escape("const KEY = '".encode("utf-16-le")) + rb"((?:[0-9a-f]\x00){32})'\x00")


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
        os.makedirs(cls.stand_ins, exist_ok=True)
        client = os.path.join(cls.stand_ins, "spd-say")
        with open(client, "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s\\n' \"$*\" >> '{cls.speech_log}'\n")
        os.chmod(client, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)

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



class Attacks(BridgeTestCase):
    HOSTILE_FRAME_HOSTS = [harness.OTHER_HOST, harness.LOOKALIKE_HOST]

    def real_key(self, program):
        """The shell's call key read out of its processes' memory: (key, None), or (None, why not).

        The page script the shell renders holds the key as "const KEY = '<32 hex digits>'"; the engine
        may keep script text as 8-bit Latin-1 or as UTF-16, so both are looked for. Reading another
        process's memory needs the right to trace it, which root in these namespaces has.
        """
        web = [pid for pid, name in harness.descendants(program.pid) if name.startswith("WebKitWebProces")]
        places = [(pid, f"web process {pid}") for pid in web] + [(program.pid, f"shell {program.pid}")]
        found = {}
        refused = []
        for pid, where in places:
            try:
                hits = harness.search_memory(pid, KEY_IN_SCRIPT, limit=1)
            except OSError as exc:
                refused.append(f"{where}: {exc}")
                continue
            for _, match in hits:
                key = (match.group(1) or match.group(2).replace(b"\0", b"")).decode("ascii")
                found.setdefault(key, []).append(where)
        if not found and refused:
            return None, "cannot read the shell's memory to learn the real key: " + "; ".join(refused)
        self.assertTrue(found, f"the page script's key was in none of {[w for _, w in places]}")
        self.assertEqual(len(found), 1, f"different keys in the shell's processes: {found}")
        if web:
            self.assertTrue(any(w.startswith("web process") for w in next(iter(found.values()))),
                            f"the key was found only in {found}, not in a web process")
        return next(iter(found)), None

    def serve_steal_panel(self, with_frames):
        """The hostile panel; with frames it waits at /bridge/go before it adds them (see serve_frames)."""
        frames = []
        if with_frames:
            frames = [{"src": f"https://{host}/bridge/frame"} for host in self.HOSTILE_FRAME_HOSTS]
            frames.append({"src": "/bridge/sandboxed", "sandbox": True})
            frames.append({"src": f"https://{harness.DEEP_HOST}/bridge/frame"})
        self.serve(harness.PANEL_PATH, "steal.html", host=harness.APP_HOST, FRAMES=json.dumps(frames))

    def serve_frames(self, key):
        """Serves the forging frames with the real key written in ('' for none), then lets the panel add them."""
        for host in self.HOSTILE_FRAME_HOSTS:
            self.serve("/bridge/frame", "frame.html", host=host, LABEL=host, REAL_KEY=key or "", COMMANDS="null")
        self.serve("/bridge/sandboxed", "frame.html", host=harness.APP_HOST, LABEL="sandboxed", REAL_KEY=key or "",
                   COMMANDS="null")
        # The trusted frame asks only for availability, which changes nothing.
        self.serve("/bridge/frame", "frame.html", host=harness.DEEP_HOST, LABEL="trusted", REAL_KEY=key or "",
                   COMMANDS=json.dumps(["tts_available"]))
        self.go_on("go")

    def go_on(self, answer):
        self.env.routes.set("/bridge/go", harness.Response(answer, "text/plain"), host=harness.APP_HOST)

    def test_page_scripts_cannot_learn_the_call_key(self):
        # The hostile panel hooks, before the first call, every global and
        # prototype member a call could pass through (see steal.html), then
        # looks at resource timing, the API functions' source and the document.
        self.serve_steal_panel(with_frames=False)
        program = self.start()
        data = self.expect_report("steal", program)["data"]
        self.assertNotIn("error", data)
        answers = data["answers"]
        self.assertIsInstance(answers[0], bool, f"the API stopped working under the patches: {data}")
        self.assertEqual(answers[:6], [answers[0]] * 6, f"JSON and byte calls under the patches: {answers}")
        self.assertEqual(answers[6:], [None, "rejected: " + not_allowed("no_such_command")])
        self.assertEqual(data["stolen"], {}, "a page script learned the call key or a call body through a hook")
        self.assertEqual(data["keys"], [GUESSED_KEY])
        # The hooks were in the calls' way: the engine looked up "then" on the
        # calls' answers, whose addresses carry no key.
        self.assertTrue([s for s in data["seen"] if s.startswith("Object.prototype.then getter this Response.url:"
                                                               " velko-ipc://localhost/")],
                        f"no hook saw a call's answer, so the hunt proves nothing: {data['seen']}")
        key, why = self.real_key(program)
        with self.subTest("the real key is nowhere in what the page reported"):
            if key is None:
                self.skipTest(why)
            self.assertNotIn(key, json.dumps(data))

    def test_cross_origin_and_sandboxed_frames_forging_calls_with_a_guessed_or_the_real_key_are_refused(self):
        # The frames forge calls with a guessed key and with the shell's real
        # key (read out of its memory, as no page can learn it), at the start
        # of the body as the shell expects it and in the address it no longer
        # reads. A guessed key and the old address are dropped; the real key
        # reaches the access decision, which refuses the frame's origin with
        # an answer the frame may read. A trusted frame's use of the same key
        # succeeds, so the refusals are the access decision's, not a bad key.
        self.serve_steal_panel(with_frames=True)
        program = self.start()
        steal = self.expect_report("steal", program)["data"]
        self.assertEqual(steal["keys"], [GUESSED_KEY], "the panel learned a key (see the theft test)")
        key, why = self.real_key(program)
        self.serve_frames(key)
        frames = {harness.OTHER_HOST: (harness.OTHER_HOST, f"https://{harness.OTHER_HOST}"),
                  harness.LOOKALIKE_HOST: (harness.LOOKALIKE_HOST, f"https://{harness.LOOKALIKE_HOST}"),
                  "sandboxed": (harness.APP_HOST, "null"),
                  "trusted": (harness.DEEP_HOST, f"https://{harness.DEEP_HOST}")}
        reports = {}
        for label, (host, origin) in frames.items():
            frame = self.expect_report("frame", program, where=host, timeout=60)["data"]
            self.assertEqual((frame["label"], frame["origin"]), (label, origin))
            self.assertEqual(frame["shell"], "undefined", f"the page API was installed in frame {label}")
            reports[label] = frame["results"]
        dropped = "network error: TypeError"
        for label, results in reports.items():
            keys = {r["key"] for r in results}
            self.assertEqual(keys, {GUESSED_KEY, "real"} if key else {GUESSED_KEY}, f"frame {label}")
            for result in results:
                where = f"frame {label}, {result['cmd']} as {result['form']} with key {result['key']}"
                if (result["key"] == GUESSED_KEY or result["form"].startswith("key in the address")
                        or result["form"].startswith("old layout")):
                    self.assertEqual(result["outcome"], dropped, where)
        for label, results in reports.items():
            real = [r for r in results if r["key"] == "real" and r["form"] in ("json", "bytes")]
            with self.subTest(f"real key from frame {label}"):
                if key is None:
                    self.skipTest(why)
                self.assertEqual({r["form"] for r in real}, {"json", "bytes"})
                for result in real:
                    where = f"frame {label}, {result['cmd']} as {result['form']} with the real key"
                    if label == "trusted":
                        self.assertIn(result["outcome"], {"answered 200: true", "answered 200: false"}, where)
                    else:
                        self.assertEqual(result["outcome"], f"answered 400: {not_allowed(result['cmd'])}", where)
        # Time for a late side effect of an admitted call to land.
        time.sleep(1)
        self.assertEqual(self.update_files(program), [], "a forged call created an installer file")
        self.assertEqual(self.utterances(), [], "a forged call made the shell speak")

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

    def test_requests_without_the_key_in_its_place_are_dropped_in_every_form(self):
        # The panel waits until the test has read the real key out of the
        # shell's memory, then goes on to nokey.html with the key written in.
        self.serve(harness.PANEL_PATH, "hold.html", host=harness.APP_HOST)
        program = self.start()
        self.expect_report("holding", program)
        key, why = self.real_key(program)
        self.serve("/bridge/nokey", "nokey.html", host=harness.APP_HOST, REAL_KEY=key or "")
        self.go_on("/bridge/nokey")
        data = self.expect_report("nokey", program, timeout=90)["data"]
        self.assertEqual(data["control"], "boolean", "the panel's own calls failed, so the drops prove nothing")
        self.assertEqual(data["real"], key is not None)
        outcomes = {r["label"]: r["outcome"] for r in data["results"]}
        expected = {}
        for label in outcomes:
            expected[label] = ("error" if label.startswith("image") else
                               "submitted" if label.startswith("form") else "network error: TypeError")
        self.assertEqual(outcomes, expected)
        with self.subTest("the real key anywhere but in its place"):
            if key is None:
                self.skipTest(why)
            self.assertGreaterEqual(len([r for r in data["results"] if r["real"]]), 10)
            # The same key in its place is answered, so the drops
            # are about where the key is, not about the key.
            self.assertEqual([c["label"] for c in data["controls"]],
                             ["control: real key in the JSON body", "control: real key bytes at the start"])
            for c in data["controls"]:
                self.assertIn(c["outcome"], {"answered cors 200: true", "answered cors 200: false"}, c["label"])
        time.sleep(1)
        self.assertEqual(self.update_files(program), [], "a request without the key in its place created a file")
        self.assertEqual(self.utterances(), [], "a request without the key in its place made the shell speak")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
