"""The panel's speech messages, end to end, in the real window over real HTTPS.

The real shell (velko-workspace-admin, built for the domain velko.test with the
app host app.velko.test) loads the panel page pages/speech/panel.html from the
test web server. The page posts "velko.tts.*" messages to its parent frame,
which in the top document is its own window, exactly as the panel does; the
bridge script the shell injected turns them into the native speech commands,
and those start `which` and `spd-say`.

Both programs are stand-ins (tests/e2e/standins), placed first on the shell's
PATH: small shell scripts that append the argument vector they were started
with to the file named by VELKO_STANDIN_LOG, one JSON line per run. They
record what the real programs would receive, because an utterance cannot be
observed from here; the `which` stand-in then lets the real `which` answer
with the shell's PATH, so the lookup's outcome is the real one.

The test drives the page one step at a time: the page long-polls
/speech/next for its next batch of operations (post messages, create a frame,
call a command, reload) and reports every pong to /report. Every wait is
bounded. Where a test asserts that something did not happen, it first waits for
a positive marker that comes later in the same order (a later pong, a later
run) and then only a short fixed time.
"""

import json
import os
import sys
import threading
import time
import unittest
import urllib.parse

import harness

STANDINS = os.path.join(harness.E2E_DIR, "standins")
PANEL_ORIGIN = f"https://{harness.APP_HOST}"
NEXT_PATH = "/speech/next"
FRAME_PATH = "/speech/frame"

# How long the page's long poll waits for the next batch before asking again.
POLL_SECONDS = 5
# After a positive marker, how long to wait for something that must not come.
SETTLE_SECONDS = 0.6

WHICH = ("which", "spd-say")
CANCEL = ("spd-say", "-C")

PING = {"type": "velko.tts.ping"}
STOP = {"type": "velko.tts.stop"}


def speak(text, **members):
    message = {"type": "velko.tts.speak", "text": text}
    message.update(members)
    return message


def speaker(rate, lang, text):
    """The run of the client that speaks: rate, language, end of options, text."""
    return ("spd-say", "-r", rate, "-l", lang, "--", text)


def speak_runs(rate, lang, text):
    """What one tts_speak that speaks starts: the lookup, the cancel, the speaker."""
    return [WHICH, CANCEL, speaker(rate, lang, text)]


class Mailbox:
    """Batches of page operations, addressed to one document each.

    A document that went away (a reload) may still have a long poll waiting on
    the server; addressing batches by document keeps that poll from taking the
    batch meant for its successor.
    """

    def __init__(self):
        self._cond = threading.Condition()
        self._batches = {}

    def put(self, doc, ops):
        with self._cond:
            self._batches.setdefault(doc, []).append(list(ops))
            self._cond.notify_all()

    def take(self, doc, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                waiting = self._batches.get(doc)
                if waiting:
                    return waiting.pop(0)
                left = deadline - time.monotonic()
                if left <= 0:
                    return []
                self._cond.wait(left)

    def route(self, request):
        doc = urllib.parse.parse_qs(request.query).get("doc", [""])[0]
        ops = self.take(doc, POLL_SECONDS)
        return harness.Response(json.dumps({"ops": ops}), "application/json")


_ENV = None


def setUpModule():
    # One desktop and one pair of servers for the whole file; every test
    # starts its own shell process, so each has a fresh availability cache.
    global _ENV
    _ENV = harness.Environment()
    _ENV.start()


def tearDownModule():
    if _ENV is not None:
        _ENV.stop()


class SpeechTestCase(unittest.TestCase):
    """Routes, reports and programs are reset per test; each test starts its own shell."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        cls.env = _ENV
        # A search path with the lookup program but no speech client at all:
        # the real spd-say lives in /usr/bin, so nothing else may be on it.
        cls.no_client_dir = os.path.join(cls.env.root, "no-client")
        os.makedirs(cls.no_client_dir, exist_ok=True)
        link = os.path.join(cls.no_client_dir, "which")
        if not os.path.islink(link):
            os.symlink(os.path.join(STANDINS, "which"), link)

    def setUp(self):
        self.fresh(self.id().rsplit(".", 1)[-1])

    def fresh(self, name):
        """Forgets routes, reports and programs and opens a new run log; the shell is started later."""
        self.env.reset()
        self.mailbox = Mailbox()
        self.env.routes.set(NEXT_PATH, self.mailbox.route)
        self.env.routes.page(harness.PANEL_PATH, os.path.join("speech", "panel.html"), host=harness.APP_HOST)
        self.runs_log = os.path.join(self.env.root, f"runs-{name}.log")
        if os.path.exists(self.runs_log):
            os.unlink(self.runs_log)
        self.program = None

    # ------------------------------------------------------------------ helpers

    def start(self, search_path=None):
        if search_path is None:
            search_path = STANDINS + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        self.program = self.env.launch([self.shell], extra_env={"PATH": search_path,
                                                                 "VELKO_STANDIN_LOG": self.runs_log})
        self.addCleanup(self.program.kill)
        return self.program

    def failure_context(self):
        if self.program is None:
            return ""
        return (f"; shell alive={self.program.alive()} runs={self.runs()}"
                f" stderr:\n{self.program.stderr()[-3000:]}")

    def expect_report(self, kind, timeout=20, where=None):
        try:
            return self.env.reports.expect(kind, timeout=timeout, where=where)["data"]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}{self.failure_context()}") from None

    def ready(self, timeout=40):
        """Waits for a panel document to load; returns its report (with its id under "doc")."""
        data = self.expect_report("ready", timeout=timeout, where=harness.APP_HOST)
        self.assertEqual(data["origin"], PANEL_ORIGIN)
        return data

    def send(self, doc, *ops):
        """Hands one batch to the document; the page runs the whole batch within one task."""
        self.mailbox.put(doc, ops)

    def post(self, doc, *messages):
        self.send(doc, *[{"post": m} for m in messages])

    def expect_pong(self, doc, n):
        data = self.expect_report("pong")
        self.assertEqual(data["doc"], doc, "the pong reached another document")
        self.assertEqual(data["n"], n, f"pong number {data['n']} where number {n} was due: a ping was"
                                       " answered more than once, or a pong was lost")
        self.assertEqual(data["origin"], PANEL_ORIGIN)
        self.assertTrue(data["fromSelf"], "the pong did not come from the page's own window")
        return data

    def assert_no_more_pongs(self):
        self.assertTrue(self.env.reports.absent("pong", SETTLE_SECONDS),
                        f"unexpected pong: {[r['data'] for r in self.env.reports.all()]}")

    def runs(self):
        """Every run of a stand-in so far, as (program, arg, ...) with the arguments decoded as UTF-8."""
        if not os.path.exists(self.runs_log):
            return []
        result = []
        with open(self.runs_log, encoding="utf-8") as f:
            for line in f.read().splitlines():
                entry = json.loads(line)
                args = [bytes.fromhex(h).decode("utf-8", "surrogateescape") for h in entry["argv_hex"]]
                result.append(tuple([entry["program"]] + args))
        return result

    def wait_runs(self, count, timeout=20):
        try:
            return harness.wait_until(lambda: len(self.runs()) >= count and self.runs(), timeout,
                                      f"{count} stand-in runs")
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}{self.failure_context()}") from None

    def assert_runs(self, expected, message=""):
        """Waits for the expected number of runs, then a short while more, and compares them all."""
        self.wait_runs(len(expected))
        time.sleep(SETTLE_SECONDS)
        self.assertEqual(self.runs(), list(expected), message)

    def serve_frame(self, host, messages=(), after_pong=()):
        self.env.routes.page(FRAME_PATH, os.path.join("speech", "frame.html"), host=host,
                             substitutions={"MESSAGES": json.dumps(list(messages)),
                                            "AFTER_PONG": json.dumps(list(after_pong))})

    def expect_frame(self, host):
        data = self.expect_report("frame-ready", where=host)
        self.assertEqual(data["origin"], f"https://{host}")
        self.assertTrue(data["top"], "the frame page loaded as a top-level document")
        return data


class PingAndProbe(SpeechTestCase):
    def test_each_ping_gets_one_pong_at_the_own_window_and_only_the_first_document_looks_up(self):
        self.start()
        first = self.ready()
        doc = first["doc"]
        self.assertIs(first["bridge"], True, f"bridge guard in the first document: {first}")
        self.assertIs(first["desktop"], True, f"desktop flag in the first document: {first}")
        # Three pings, one at a time: each gets exactly one pong (one listener,
        # and the pong arriving back at the window is not taken for a ping).
        for n in (1, 2, 3):
            self.post(doc, PING)
            self.expect_pong(doc, n)
        self.assertEqual(self.program.alive(), True)
        self.assert_runs([WHICH], "one probe per document: one lookup for the first ping, none after")
        self.assert_no_more_pongs()

        # A new document starts over with its own state; the process-wide
        # cache answers its probe without a lookup.
        self.send(doc, {"reload": True})
        second = self.ready()
        self.assertNotEqual(second["doc"], doc)
        self.assertIs(second["bridge"], True, f"bridge guard after reload: {second}")
        self.assertIs(second["desktop"], True, f"desktop flag after reload: {second}")
        self.post(second["doc"], PING)
        self.expect_pong(second["doc"], 1)
        self.post(second["doc"], PING)
        self.expect_pong(second["doc"], 2)
        self.assert_runs([WHICH], "the second document's probe must come from the cache")
        self.assert_no_more_pongs()

    def test_speak_in_a_later_document_speaks_at_once_from_the_cached_answer(self):
        self.start()
        doc = self.ready()["doc"]
        self.post(doc, PING)
        self.expect_pong(doc, 1)
        self.send(doc, {"reload": True})
        doc = self.ready()["doc"]
        # The first message of this document is a speak: its probe is the
        # document's first, so it waits for the (cached) answer and speaks.
        self.post(doc, speak("second document"))
        self.assert_runs([WHICH] + speak_runs("0", "fa", "second document"))

    def test_without_a_speech_client_on_path_a_ping_gets_no_pong_and_nothing_speaks(self):
        self.start(search_path=self.no_client_dir)
        doc = self.ready()["doc"]
        self.post(doc, PING)
        self.wait_runs(1)
        # The command's own answer is the marker: the bridge's probe asked
        # first, so its (negative) answer came before this one.
        self.send(doc, {"invoke": "tts_available"})
        answer = self.expect_report("invoked")
        self.assertEqual((answer["outcome"], answer.get("value")), ("resolved", False), answer)
        self.post(doc, speak("nobody hears this"), STOP, PING)
        self.send(doc, {"invoke": "tts_available"})
        answer = self.expect_report("invoked")
        self.assertEqual((answer["outcome"], answer.get("value")), ("resolved", False), answer)
        self.assert_runs([WHICH], "only the first probe's lookup may run without a client")
        self.assert_no_more_pongs()


class SpeakAndStop(SpeechTestCase):
    def test_speak_right_after_the_first_ping_is_dropped_and_a_later_speak_uses_the_defaults(self):
        self.start()
        doc = self.ready()["doc"]
        # Both in one task, so the speak's probe is asked while the ping's
        # first probe still waits: it is answered false at once.
        self.post(doc, PING, speak("dropped while the probe waits"))
        self.expect_pong(doc, 1)
        self.post(doc, speak("سلام دنیا"))
        self.assert_runs([WHICH] + speak_runs("0", "fa", "سلام دنیا"),
                         "the early speak must start nothing; the later one speaks with rate 0 and lang fa")
        self.assert_no_more_pongs()

    def test_speak_members_reach_the_client_mapped_by_the_script_and_the_shell(self):
        text_500 = "  " + "ب" * 396 + "  " + "x" * 100
        emoji_300 = "\U0001F600" * 300
        cases = [
            ("default rate and lang", [speak("hello")], speak_runs("0", "fa", "hello")),
            ("rate 2 is the top of the range", [speak("hello", rate=2)], speak_runs("100", "fa", "hello")),
            ("rate above 2 falls back to normal", [speak("hello", rate=2.01)], speak_runs("0", "fa", "hello")),
            ("rate 0.5 is half speed", [speak("hello", rate=0.5)], speak_runs("-50", "fa", "hello")),
            ("rate 0 falls back to normal", [speak("hello", rate=0)], speak_runs("0", "fa", "hello")),
            ("negative rate falls back to normal", [speak("hello", rate=-1)], speak_runs("0", "fa", "hello")),
            ("a string rate falls back to normal", [speak("hello", rate="1.5")], speak_runs("0", "fa", "hello")),
            ("empty lang is passed as an empty argument", [speak("hello", lang="")], speak_runs("0", "", "hello")),
            ("lang en_US gives en", [speak("hello", lang="en_US")], speak_runs("0", "en", "hello")),
            ("lang without separator passes whole", [speak("hello", lang="de")], speak_runs("0", "de", "hello")),
            ("a non-string lang gives fa-IR", [speak("hello", lang=7)], speak_runs("0", "fa", "hello")),
            ("text is trimmed by the script", [speak("  padded\t ")], speak_runs("0", "fa", "padded")),
            ("a leading dash is spoken, not an option", [speak("-C now")], speak_runs("0", "fa", "-C now")),
            ("500 characters: first 400 UTF-16 units, trimmed", [speak(text_500)],
             speak_runs("0", "fa", "ب" * 396)),
            ("the cut counts UTF-16 units, not code points", [speak(emoji_300)],
             speak_runs("0", "fa", "\U0001F600" * 200)),
            ("white space only starts nothing", [speak(" \n\t "), speak("after blanks")],
             speak_runs("0", "fa", "after blanks")),
            ("a non-string text starts nothing", [speak(42), speak("after number")],
             speak_runs("0", "fa", "after number")),
        ]
        self.start()
        doc = self.ready()["doc"]
        self.post(doc, PING)
        self.expect_pong(doc, 1)
        expected = [WHICH]
        self.assert_runs(expected)
        for label, messages, runs in cases:
            with self.subTest(label):
                self.post(doc, *messages)
                got = self.wait_runs(len(expected) + len(runs))
                self.assertEqual(got[len(expected):], runs, label)
            # Later cases compare against what really ran, so one wrong case
            # does not make every later one fail.
            expected = self.runs()
        time.sleep(SETTLE_SECONDS)
        self.assertEqual(len(self.runs()), len(expected), "runs after the last case")

    def test_stop_does_nothing_until_the_probe_said_yes_then_cancels(self):
        self.start()
        doc = self.ready()["doc"]
        # Before any probe, and while the first probe waits: nothing runs.
        self.post(doc, STOP)
        self.post(doc, PING, STOP)
        self.expect_pong(doc, 1)
        self.assert_runs([WHICH], "a stop before availability is known must start nothing")
        self.post(doc, STOP)
        self.assert_runs([WHICH, WHICH, CANCEL], "a stop after a positive probe runs the cancel client")
        self.assert_no_more_pongs()


class FramesAndOrigins(SpeechTestCase):
    def test_bridge_globals_are_absent_from_every_frame(self):
        hosts = [harness.APP_HOST, harness.DEEP_HOST, harness.OTHER_HOST]
        for host in hosts:
            self.serve_frame(host)
        self.start()
        doc = self.ready()["doc"]
        self.send(doc, *[{"frame": f"https://{host}{FRAME_PATH}"} for host in hosts])
        for host in hosts:
            with self.subTest(host):
                data = self.expect_frame(host)
                self.assertEqual((data["bridgeType"], data["desktopType"]), ("undefined", "undefined"),
                                 f"bridge globals in a frame from {host}")

    def test_messages_from_foreign_frames_get_no_pong_and_start_nothing(self):
        # A host that merely ends with the platform domain, without the dot
        # before it, is as foreign as an unrelated one.
        for host in (harness.OTHER_HOST, harness.LOOKALIKE_HOST):
            with self.subTest(host):
                self.fresh(f"foreign-{host}")
                self.check_foreign_frame(host)

    def check_foreign_frame(self, host):
        self.serve_frame(host, [PING, speak("from a foreign frame"), STOP])
        self.start()
        doc = self.ready()["doc"]
        # Before the first probe: a trusted ping here would run the lookup.
        self.send(doc, {"frame": f"https://{host}{FRAME_PATH}?first"})
        self.expect_frame(host)
        self.post(doc, PING)
        self.expect_pong(doc, 1)
        self.assert_runs([WHICH], "only the top document's ping may probe")
        # After a positive probe: a trusted speak or stop here would run the client.
        self.send(doc, {"frame": f"https://{host}{FRAME_PATH}?second"})
        self.expect_frame(host)
        self.post(doc, PING)
        self.expect_pong(doc, 2)
        self.assert_runs([WHICH], f"messages from https://{host} must be ignored")
        self.assertTrue(self.env.reports.absent("frame-pong", SETTLE_SECONDS), f"the frame from {host} got a pong")
        self.assert_no_more_pongs()

    def test_platform_domain_frames_are_trusted_and_get_their_pong_at_their_own_window(self):
        for host in (harness.DEEP_HOST, harness.BARE_HOST):
            with self.subTest(host):
                self.fresh(f"trusted-{host}")
                self.check_trusted_frame(host)

    def check_trusted_frame(self, host):
        self.serve_frame(host, [PING], after_pong=[speak(f"from {host}", lang="en-GB")])
        self.start()
        doc = self.ready()["doc"]
        self.send(doc, {"frame": f"https://{host}{FRAME_PATH}"})
        self.expect_frame(host)
        pong = self.expect_report("frame-pong", where=host)
        self.assertEqual(pong["n"], 1)
        self.assertEqual(pong["origin"], PANEL_ORIGIN, "the pong comes from the top document's window")
        self.assertTrue(pong["fromParent"], "the pong's source is not the parent window")
        self.assert_runs([WHICH] + speak_runs("0", "en", f"from {host}"))
        # The pong went to the frame (ev.source), not to the top window: the
        # top's own first ping is the first pong it sees.
        self.post(doc, PING)
        self.expect_pong(doc, 1)
        self.assertTrue(self.env.reports.absent("frame-pong", SETTLE_SECONDS), "the frame got a second pong")
        self.assert_no_more_pongs()


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
