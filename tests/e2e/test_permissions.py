"""Permission requests and queries, answered by the shell's permission table.

The real shell loads pages/permissions/probe.html over real HTTPS: as the
panel (https://app.velko.test), on a deeper platform host reached by a
redirect from the panel's address (trusted, but not listed to the engine at
start), and on a foreign host reached the same way. The page asks the
Permissions API about every kind, asks for notifications, shows one, tries the
camera and the microphone and, where a test says so, asks for its location,
and reports what it saw.

The dialog is driven as a person would: the test finds it among the shell's
windows, checks its title and that it belongs to the panel window, and presses
the Allow or Deny button's mnemonic with xdotool. Notifications go to a
stand-in notification service on the test's own session bus
(standins/notification-service), which records summary and body. The test
machines have no capture device, so the camera and microphone answers are
read from the queries, and the table's unit tests cover the requests.
"""

import json
import os
import sys
import time
import unittest

import harness

PROBE_PATH = "/permissions/probe"
SUMMARY = "Workspace backup finished"
BODY = "3 workspaces saved at 12:00"
SERVICE = os.path.join(harness.E2E_DIR, "standins", "notification-service")

# What navigator.permissions.query says before anything was asked: the
# trusted pages get notifications and would be asked about the rest of the
# watching kinds; a foreign page is refused everything.
TRUSTED_QUERIES = {"notifications": "granted", "geolocation": "prompt", "camera": "prompt",
                   "microphone": "prompt", "screen-wake-lock": "denied"}
# A foreign page is refused everything, but the engine reports a refusal as
# "prompt" until the page has made a request of that kind, so that a page
# cannot read the user's choices without asking; after a refused request it
# says "denied". (No request for the camera or the microphone gets as far as
# the shell on a machine without capture devices.)
FOREIGN_QUERIES = {"notifications": "prompt", "geolocation": "prompt", "camera": "prompt",
                   "microphone": "prompt", "screen-wake-lock": "denied"}
FOREIGN_QUERIES_AFTER = dict(FOREIGN_QUERIES, geolocation="denied")


class PermissionTestCase(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.notifications = os.path.join(self.env.root, f"notifications-{self.id().rsplit('.', 1)[-1]}.log")
        service = self.launch([SERVICE, self.notifications], display=False, name="notification-service")
        harness.wait_until(lambda: self.service_log() or not service.alive(), 20,
                           "the stand-in notification service to own its name")
        self.assertEqual(self.service_log(), [{"ready": True}], service.stderr())

    def service_log(self):
        if not os.path.exists(self.notifications):
            return []
        with open(self.notifications, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def serve(self, host, mode, path=PROBE_PATH):
        """Serves the probe on host; the panel's address redirects there when host is not the app host."""
        substitutions = {"MODE": mode, "SUMMARY": SUMMARY, "BODY": BODY,
                         "BOUNCE": f"https://{harness.OTHER_HOST}/permissions/bounce"}
        self.env.routes.page(path, "permissions/probe.html", host=host, substitutions=substitutions)
        target = f"https://{host}{path}"
        if host == harness.APP_HOST:
            self.env.routes.page(harness.PANEL_PATH, "permissions/probe.html", host=host, substitutions=substitutions)
        else:
            self.env.routes.set(harness.PANEL_PATH, harness.Response(b"", status=302, headers={"Location": target}),
                                host=harness.APP_HOST)

    def start(self):
        program = self.launch([self.shell])
        try:
            self.panel = self.x.find_window(program.pid, timeout=30)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{program.stderr()[-3000:]}") from None
        return program

    def expect(self, program, kind, timeout=40):
        try:
            return self.env.reports.expect(kind, timeout=timeout)["data"]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; alive={program.alive()} stderr:\n{program.stderr()[-3000:]}") from None

    def dialogs(self, program):
        return [w for w in self.x.windows_of(program.pid) if w != self.panel]

    def transient_for(self, window):
        done = self.x.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], check=False)
        words = done.stdout.split()
        return int(words[-1], 16) if "#" in words else None

    def answer_dialog(self, program, key):
        """Waits for the one dialog, checks whose it is and what it names, and presses key on it."""
        window = harness.wait_until(lambda: self.dialogs(program), 30, "the permission dialog")[0]
        self.assertEqual(self.transient_for(window), self.panel, "the dialog belongs to the panel window")
        title = harness.wait_until(lambda: self.x.title(window), 10, "the dialog's title")
        self.assertEqual(title, f"https://{harness.APP_HOST} wants to know your location")
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "windowfocus", "--sync", str(window)])
        self.x.run(["xdotool", "key", "--clearmodifiers", key])
        harness.wait_until(lambda: not self.dialogs(program), 10, "the dialog to close")


class TrustedAndForeignPages(PermissionTestCase):
    def survey(self, host, mode="survey"):
        """Serves the probe on host, starts the shell, and returns (program, survey, answer to a click)."""
        self.serve(host, mode)
        program = self.start()
        survey = self.expect(program, "survey")
        self.assertEqual(survey["origin"], f"https://{host}")
        # The engine asks for notifications only from a user's click: a real one.
        self.x.run(["xdotool", "mousemove", "--window", str(self.panel), "300", "300", "click", "1"])
        requested = self.expect(program, "requested")
        # The engine locks the pointer when nobody answers; the table refuses it to every page.
        self.assertEqual(requested["pointer"], "refused")
        return program, survey, requested

    def shown(self):
        return [(n["summary"], n["body"]) for n in self.service_log() if "summary" in n]

    def test_panel_gets_notifications_shown_on_the_desktop_and_would_be_asked_for_the_rest(self):
        program, survey, requested = self.survey(harness.APP_HOST)
        # Announced to the engine at start, so the page sees it before asking.
        self.assertEqual(survey["atLoad"], "granted")
        self.assertEqual({k: survey["queries"][k] for k in TRUSTED_QUERIES}, TRUSTED_QUERIES, survey["queries"])
        self.assertEqual(survey["notified"], "shown")
        self.assertNotEqual(survey["camera"], "stream")
        self.assertNotEqual(survey["microphone"], "stream")
        self.assertEqual((requested["requested"], requested["afterRequest"], requested["query"]),
                         ("granted", "granted", "granted"))
        harness.wait_until(lambda: len(self.shown()) >= 2, 20, "the notifications to reach the service")
        self.assertEqual(self.shown(), [(SUMMARY, BODY)] * 2)
        self.assertEqual(self.dialogs(program), [], "nothing the panel asked for needed the user")

    def test_deeper_platform_host_is_granted_notifications_when_it_asks(self):
        program, survey, requested = self.survey(harness.DEEP_HOST)
        # A wildcard host cannot be announced, so the engine learns of the grant when the page asks.
        self.assertEqual(survey["atLoad"], "default")
        self.assertEqual(survey["notified"], "not tried")
        self.assertEqual({k: survey["queries"][k] for k in TRUSTED_QUERIES}, TRUSTED_QUERIES, survey["queries"])
        self.assertEqual((requested["requested"], requested["afterRequest"], requested["query"]),
                         ("granted", "granted", "granted"))
        harness.wait_until(self.shown, 20, "the notification to reach the service")
        self.assertEqual(self.shown(), [(SUMMARY, BODY)])

    def test_foreign_page_is_refused_everything_without_a_dialog_and_shows_no_notification(self):
        program, survey, requested = self.survey(harness.OTHER_HOST, "survey-locating")
        self.assertEqual(survey["atLoad"], "default")
        self.assertEqual({k: survey["queries"][k] for k in FOREIGN_QUERIES}, FOREIGN_QUERIES, survey["queries"])
        self.assertEqual((survey["geolocation"]["outcome"], survey["geolocation"].get("code")), ("error", 1))
        self.assertEqual({k: survey["queriesAfter"][k] for k in FOREIGN_QUERIES_AFTER}, FOREIGN_QUERIES_AFTER)
        self.assertNotEqual(survey["camera"], "stream")
        self.assertNotEqual(survey["microphone"], "stream")
        self.assertEqual((requested["requested"], requested["afterRequest"], requested["query"]),
                         ("denied", "denied", "denied"))
        self.assertEqual(self.dialogs(program), [], "a foreign page never puts a question to the user")
        time.sleep(0.5)
        self.assertEqual(self.shown(), [])

    def test_foreign_page_leaving_for_the_panel_cannot_ask_in_the_panels_name(self):
        # The foreign page leaves through a redirect to the panel's page,
        # which answers slowly: from the redirect on, the web view's address
        # is the panel's while the foreign page is still the one shown, and
        # that is when it asks.
        self.serve(harness.OTHER_HOST, "hop", path="/permissions/hop")
        self.env.routes.set("/permissions/bounce", harness.Response(b"", status=302, headers={
            "Location": f"https://{harness.APP_HOST}{PROBE_PATH}"}), host=harness.OTHER_HOST)
        self.env.routes.page(PROBE_PATH, "permissions/probe.html", host=harness.APP_HOST,
                             substitutions={"MODE": "survey", "SUMMARY": SUMMARY, "BODY": BODY})
        probe = self.env.routes.lookup(harness.APP_HOST, PROBE_PATH)
        self.env.routes.set(PROBE_PATH, lambda request: time.sleep(2.5) or probe, host=harness.APP_HOST)
        program = self.start()
        survey = self.expect(program, "survey")
        self.assertEqual(survey["origin"], f"https://{harness.APP_HOST}")
        self.assertEqual(self.dialogs(program), [], "the foreign page's request was put as the panel's")


class LocationDialog(PermissionTestCase):
    def test_deny_in_the_dialog_refuses_the_page_and_is_remembered(self):
        self.serve(harness.APP_HOST, "locate")
        program = self.start()
        self.answer_dialog(program, "alt+d")
        first = self.expect(program, "located")
        self.assertEqual((first["result"]["outcome"], first["result"].get("code")), ("error", 1), first)
        again = self.expect(program, "located-again")
        self.assertEqual(again["state"], "denied")
        self.assertEqual((again["result"]["outcome"], again["result"].get("code")), ("error", 1), again)
        self.assertEqual(self.dialogs(program), [], "the answer was remembered, not asked again")

    def test_allow_in_the_dialog_lets_the_page_look_for_its_position_and_is_remembered(self):
        self.serve(harness.APP_HOST, "locate")
        program = self.start()
        self.answer_dialog(program, "alt+a")
        first = self.expect(program, "located")
        # The test machine has no location source: allowed, the page gets a
        # position, "unavailable" (2) or "timeout" (3), never "denied" (1).
        self.assertNotEqual(first["result"].get("code"), 1, first)
        again = self.expect(program, "located-again")
        self.assertEqual(again["state"], "granted")
        self.assertNotEqual(again["result"].get("code"), 1, again)
        self.assertEqual(self.dialogs(program), [], "the answer was remembered, not asked again")


class EveryReadingAgrees(PermissionTestCase):
    """Every reading a document has of the notification permission says what a request of it gets.

    The panel (pages/permissions/frames.html) holds its own click area and
    three frames: a foreign site's, a deeper platform host's and one of its
    own origin. Each document reads Notification.permission and
    navigator.permissions.query, also through an empty frame it makes
    itself, then requests the permission on a real click and reads both
    again. The engine refuses notifications to a frame of another origin
    than its top document, and asks the shell about that frame's queries in
    the top document's name: without the web-process module's correction the
    foreign frame under the panel read "granted".
    """

    # (document, where its area is on the panel, the one answer all its readings must give)
    CASES = [
        ("panel", 150, "granted"),      # announced at start, granted by the table
        ("foreign", 470, "denied"),     # refused by the table and by the engine
        ("deep", 790, "denied"),        # trusted by the table, but a frame of another origin: the engine refuses
        ("same", 1110, "granted"),      # a frame of the panel's origin gets what the panel gets
    ]

    def test_query_property_and_request_agree_in_the_panel_and_each_frame(self):
        self.env.routes.page(harness.PANEL_PATH, "permissions/frames.html", host=harness.APP_HOST,
                             substitutions={"FOREIGN": harness.OTHER_HOST, "DEEP": harness.DEEP_HOST})
        for host in (harness.APP_HOST, harness.OTHER_HOST, harness.DEEP_HOST):
            self.env.routes.page("/permissions/frame", "permissions/frame.html", host=host)
            self.env.routes.page("/permissions/state.js", "permissions/state.js", host=host)
        program = self.start()
        states = {}
        for _ in self.CASES:
            report = self.expect(program, "state")
            states[report["where"]] = report
        for where, x, answer in self.CASES:
            with self.subTest(document=where):
                state = states[where]
                # The Permissions API's "granted" and "denied" are Notification.permission's words too.
                self.assertEqual({k: state[k] for k in ("property", "innerProperty", "query", "innerQuery")},
                                 dict.fromkeys(("property", "innerProperty", "query", "innerQuery"), answer), state)
                self.x.run(["xdotool", "mousemove", "--window", str(self.panel), str(x), "150", "click", "1"])
                requested = self.expect(program, "requested")
                self.assertEqual(requested["where"], where)
                self.assertEqual({k: requested[k] for k in ("requested", "property", "query")},
                                 dict.fromkeys(("requested", "property", "query"), answer), requested)
        self.assertEqual(self.dialogs(program), [], "notifications never need the user")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
