"""Checks the isolated test environment itself, with the bare-transport baseline.

If these fail, the shell's end-to-end results mean nothing: a name did not
resolve, the test CA was not trusted, an untrusted certificate was accepted,
or page reports did not arrive. The baseline program (bench_bare_transport)
is a plain GTK + WebKit window, so no fault of the shell can show up here.
"""

import os
import sys
import unittest

import harness


class IsolatedEnvironment(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.bare = harness.binary("VELKO_BARE_TRANSPORT")
        super().setUpClass()

    def open(self, url):
        return self.launch([self.bare, url])

    def test_test_ca_is_trusted_for_every_test_host_over_https(self):
        for host in harness.TRUSTED_CERT_HOSTS:
            with self.subTest(host=host):
                self.env.routes.page("/probe", "probe.html", host=host, substitutions={
                    "KIND": "loaded", "THEN": "", "BODY": ""})
                program = self.open(f"https://{host}/probe")
                report = self.env.reports.expect("loaded", timeout=30, where=host)
                self.assertEqual(report["scheme"], "https")
                self.assertEqual(report["data"]["href"], f"https://{host}/probe")
                program.kill()

    def test_plain_http_serves_the_app_host(self):
        self.env.routes.page("/probe", "probe.html", substitutions={"KIND": "loaded", "THEN": "", "BODY": ""})
        self.open(f"http://{harness.APP_HOST}/probe")
        report = self.env.reports.expect("loaded", timeout=30)
        self.assertEqual((report["scheme"], report["host"]), ("http", harness.APP_HOST))

    def test_certificate_of_an_untrusted_ca_is_refused(self):
        self.env.routes.set("/ping", harness.Response("pong", "text/plain"))
        self.env.routes.page(harness.PANEL_PATH, "tls_probe.html", substitutions={
            "TRUSTED": harness.DEEP_HOST, "UNTRUSTED": harness.UNTRUSTED_HOST,
            "THEN": f"location.href = 'https://{harness.UNTRUSTED_HOST}/probe';"})
        self.env.routes.page("/probe", "probe.html", host=harness.UNTRUSTED_HOST, substitutions={
            "KIND": "untrusted-loaded", "THEN": "", "BODY": ""})
        self.open(harness.PANEL_URL)
        report = self.env.reports.expect("tls", timeout=30)["data"]
        self.assertEqual(report["trusted"], "ok:pong")
        self.assertTrue(report["untrusted"].startswith("failed:"), report)
        self.assertTrue(self.env.reports.absent("untrusted-loaded", 5),
                        "a page signed by the untrusted CA was loaded")
        self.assertIn(harness.UNTRUSTED_HOST, self.env.tls_server_names,
                      "the untrusted host was never contacted, so the refusal proves nothing")
        self.assertEqual(self.env.requests_to(host=harness.UNTRUSTED_HOST), [])

    def test_program_window_is_found_and_closes_politely(self):
        self.env.routes.page("/probe", "probe.html", substitutions={"KIND": "loaded", "THEN": "", "BODY": ""})
        program = self.open(f"https://{harness.APP_HOST}/probe")
        window = self.env.x.find_window(program.pid)
        self.assertEqual(self.env.x.title(window), "bare transport")
        self.env.reports.expect("loaded", timeout=30)
        self.env.x.close(window)
        self.assertEqual(program.wait(20), 0)

    def test_velko_ipc_scheme_answers_a_cross_origin_post(self):
        self.env.routes.page(harness.PANEL_PATH, "probe.html", substitutions={
            "KIND": "loaded", "BODY": "",
            "THEN": "window.__VELKO_SHELL__.invoke('count', {data: 'abcd'}).then("
                    "function (n) { velkoReport({kind: 'ipc', answer: n}); },"
                    "function (e) { velkoReport({kind: 'ipc', error: String(e)}); });"})
        self.open(harness.PANEL_URL)
        self.assertEqual(self.env.reports.expect("loaded", timeout=30)["data"]["shell"], "object")
        self.assertEqual(self.env.reports.expect("ipc", timeout=30)["data"], {"kind": "ipc", "answer": 15})

    def test_the_run_has_an_empty_tmp_of_its_own_that_what_it_starts_shares(self):
        # Of the mounts on /tmp, the last one is what this process sees.
        with open("/proc/self/mountinfo") as f:
            mounts = [line.split(" - ")[1].split()[:2] for line in f if line.split()[4] == "/tmp"]
        self.assertEqual(mounts[-1:], [["tmpfs", "velko-e2e-tmp"]], "/tmp is the machine's, not the run's")
        self.assertTrue(self.env.root.startswith("/tmp/"), self.env.root)
        self.assertNotIn("TMPDIR", os.environ)
        # A started program finds the display's socket there and leaves a file the test reads.
        marker = "/tmp/from-a-started-program"
        program = self.launch(["sh", "-c", f"ls -A /tmp/.X11-unix > {marker}"])
        self.assertEqual(program.wait(20), 0)
        with open(marker) as f:
            self.assertIn("X" + self.env.display.lstrip(":"), f.read().split())


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
