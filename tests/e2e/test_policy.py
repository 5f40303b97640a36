"""The panel's own Content-Security-Policy leaves the shell's services working.

The real shell loads the panel over real HTTPS with a policy in a header or a
meta element, from a lax connect-src to default-src 'none' with nonce-only
scripts and Trusted Types, and one report-only. The panel (pages/policy/
panel.html) calls app and speech commands, speaks through the bridge
script's window messages, streams a small AppImage update with its progress
events and starts it, listens and unlistens. Nothing the shell does may show
up as a violation: the page's securitypolicyviolation listener and the
policy's report endpoint on the test server must see only the one violation
the page makes on purpose.

The speech client is a stand-in (a small spd-say first on PATH that records
its arguments), because a real utterance cannot be observed from here.
"""

import base64
import json
import os
import sys
import time
import urllib.parse
import unittest

import harness
from test_bridge import BridgeTestCase

NONCE = "p0l1cyN0nce"
REPORT_PATH = "/policy/csp-report"
CONTROL = f"https://{harness.OTHER_HOST}/policy/control"

# (label, policy); each is sent as a header and, but for the report-only one, as a meta element.
POLICIES = [
    ("connect-src self", "connect-src 'self'"),
    ("default-src self with inline scripts", "default-src 'self' 'unsafe-inline'"),
    ("self everywhere, inline scripts", "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'"),
    ("default-src none, nonce-only scripts", f"default-src 'none'; script-src 'nonce-{NONCE}'"),
    ("connect-src list without the shell",
     f"default-src 'self'; script-src 'nonce-{NONCE}'; connect-src https://{harness.APP_HOST} https://api.velko.test"),
    ("Trusted Types required", f"default-src 'self'; script-src 'nonce-{NONCE}'; require-trusted-types-for 'script';"
                               " trusted-types 'none'"),
]
REPORT_ONLY = ("report-only default-src none", f"default-src 'none'; script-src 'nonce-{NONCE}'")


class PolicyTestCase(BridgeTestCase):
    """The bridge tests' environment, stand-in speech client and launcher, with the policy routes."""

    def setUp(self):
        super().setUp()
        self.csp_reports = []
        self.env.routes.set(REPORT_PATH, self.record_csp_report)
        self.env.routes.set("/policy/result", self.record_result, host=harness.APP_HOST)
        self.env.routes.set("/policy/control", harness.Response("control", "text/plain"), host=harness.OTHER_HOST)

    def record_csp_report(self, request):
        self.csp_reports.append(request.body.decode("utf-8", "replace"))
        return harness.Response(b"", "text/plain", 204)

    def record_result(self, request):
        text = urllib.parse.parse_qs(request.query).get("d", ["{}"])[0]
        try:
            data = json.loads(text)
        except ValueError:
            data = {"kind": "policy", "error": "unparsable result: " + text[:200]}
        self.env.reports.add({"host": request.host, "scheme": request.scheme, "origin": None, "data": data,
                              "cookie": None})
        return harness.Response("done")

    def run_panel(self, policy, form):
        """Serves the panel under the policy in this form ("header", "meta" or "report-only")."""
        marker = os.path.join(self.env.root, "installer-ran")
        if os.path.exists(marker):
            os.unlink(marker)
        installer = f"#!/bin/sh\necho ran > '{marker}'\n".encode("ascii")
        text = base64.b64encode(installer).decode("ascii")
        pieces = [text[i:i + 16] for i in range(0, len(text), 16)]
        headers = {}
        meta = ""
        if form == "header":
            headers["Content-Security-Policy"] = f"{policy}; report-uri {REPORT_PATH}"
        elif form == "report-only":
            headers["Content-Security-Policy-Report-Only"] = f"{policy}; report-uri {REPORT_PATH}"
        else:
            meta = f'<meta http-equiv="Content-Security-Policy" content="{policy}">'
        with open(os.path.join(harness.PAGES_DIR, "policy", "panel.html"), encoding="utf-8") as f:
            page = f.read()
        for name, value in {"META": meta, "NONCE": NONCE, "OTHER_HOST": harness.OTHER_HOST,
                            "TOTAL": str(len(installer)), "PIECES": json.dumps(pieces)}.items():
            page = page.replace(f"@{name}@", value)
        self.env.routes.set(harness.PANEL_PATH, harness.Response(page, headers=headers), host=harness.APP_HOST)
        program = self.start()
        try:
            # The page ends with starting its AppImage, which the user agrees to.
            self.env.x.answer_install_question(program.pid, accept=True, timeout=60)
            data = self.env.reports.expect("policy", timeout=60)["data"]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; shell alive={program.alive()} stderr:\n{program.stderr()[-3000:]}") \
                from None
        return program, data, installer, len(pieces), marker

    def check(self, policy, form):
        program, data, installer, count, marker = self.run_panel(policy, form)
        self.assertNotIn("error", data)
        self.assertEqual((data["origin"], data["api"]), (f"https://{harness.APP_HOST}", "object"))
        answers = data["answers"]
        folder = os.path.join(program.dirs.tmp, "velko-update")
        path = os.path.join(folder, "Policy.AppImage")
        self.assertEqual(answers["version"], {"outcome": "resolved", "value": "1.0.0"})
        self.assertEqual(answers["available"], {"outcome": "resolved", "value": True})
        self.assertEqual(answers["begin"], {"outcome": "resolved", "value": path})
        total = len(installer)
        received = [min(total, (i + 1) * 12) for i in range(count)]
        self.assertEqual(answers["chunks"], [{"outcome": "resolved", "value": r} for r in received])
        self.assertEqual(data["progress"], [{"received": r, "total": total, "percent": min(100, round(r / total * 100))}
                                            for r in received])
        self.assertEqual(answers["unlisten"], {"outcome": "resolved", "value": None})
        self.assertEqual(answers["emit"], {"outcome": "resolved", "value": None})
        self.assertEqual(answers["install"], {"outcome": "resolved", "value": path})
        self.assertEqual(data["pongs"], 1, "the ping through the bridge script got no pong")
        harness.wait_until(lambda: os.path.exists(marker), 10, "the installer to run")
        harness.wait_until(self.utterances, 10, "the speech client to run")
        self.assertEqual(len(self.utterances()), 1)
        self.assertIn("policy speaks", self.utterances()[0])
        self.assertEqual(program.wait(10), 0)
        # The one violation is the page's own; the shell made none.
        expected_control = "fetched" if form == "report-only" else "blocked"
        self.assertEqual(data["control"], expected_control)
        # (A report-only policy lets the control through and the engine may tell of it more than once.)
        self.assertEqual({v["blocked"] for v in data["violations"]}, {CONTROL}, data["violations"])
        if form != "meta":
            harness.wait_until(lambda: self.csp_reports, 10, "the control's policy report")
            time.sleep(0.5)
        blocked = [json.loads(r).get("csp-report", {}).get("blocked-uri") for r in self.csp_reports]
        self.assertEqual(set(blocked), set() if form == "meta" else {CONTROL}, self.csp_reports)


class PanelPolicies(PolicyTestCase):
    def test_every_service_works_under_each_policy_in_a_header_and_in_a_meta_element(self):
        for label, policy in POLICIES:
            for form in ("header", "meta"):
                with self.subTest(policy=label, form=form):
                    self.env.reset()
                    self.setUp()
                    self.check(policy, form)

    def test_a_report_only_policy_gets_no_report_of_the_shell(self):
        self.check(REPORT_ONLY[1], "report-only")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
