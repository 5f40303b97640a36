"""Web content runs in the engine's sandbox, and a sandbox that cannot start is shown, not skipped.

The real shell loads pages/probe.html as its panel. Its web process, found
among the shell's descendants in /proc, must live in other mount and PID
namespaces than the shell, and, when the shell runs as an ordinary account
as it does on a desktop, in another user namespace too; a file planted in the
shell's home folder must not exist when looked for from inside the web
process's namespaces (/proc/PID/root/...).

Bubblewrap makes a user namespace only for an account other than root: run
as root, it keeps the initial one, and the web process keeps root's
capabilities (the engine starts bubblewrap without dropping them, and the
shell has no way to add a bubblewrap argument). The test therefore runs the shell both as the harness's own
account and, when that is the real root, as the unprivileged account "nobody"
with a session bus of its own, and reads the web process's capability sets
from /proc/PID/status for both: none at all for "nobody", root's own for root.

The failure cases replace the engine's helpers inside this test's private
mount namespace (a missing bubblewrap, one that refuses to make namespaces,
a missing xdg-dbus-proxy): the shell must keep its window open with the
cause written in it, log the cause, and start no web process at all.
"""

import os
import sys
import time
import unittest

import harness

NAMESPACES = ("mnt", "pid", "user")
PLANTED = "velko-sandbox-planted.txt"
BWRAP = "/usr/bin/bwrap"
PROXY = "/usr/bin/xdg-dbus-proxy"
UNPRIVILEGED = 65534  # "nobody" on Debian
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


def web_processes(pid):
    return [child for child, name in harness.descendants(pid) if name.startswith(WEB_PROCESS)]


def namespaces(pid):
    return {kind: os.readlink(f"/proc/{pid}/ns/{kind}") for kind in NAMESPACES}


def capabilities(pid):
    """The effective, permitted and bounding capability sets of a process, as numbers."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
    return {name: int(fields[name], 16) for name in ("CapEff", "CapPrm", "CapBnd")}


def real_root():
    """Whether the harness runs as the real root rather than as root of a user namespace of its own."""
    with open("/proc/self/uid_map") as f:
        return f.read().split()[:3] == ["0", "0", "4294967295"]


def sandbox_built():
    return os.environ.get("VELKO_E2E_WEB_SANDBOX", "1") == "1"


@unittest.skipUnless(sandbox_built(), "this build has the web sandbox turned off (VELKO_WEB_SANDBOX=OFF)")
class Sandbox(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def serve_probe(self):
        self.env.routes.page(harness.PANEL_PATH, "probe.html", host=harness.APP_HOST,
                             substitutions={"KIND": "loaded", "THEN": "", "BODY": ""})

    def start_as(self, uid):
        """Starts the shell as uid (None: the harness's own account) with a planted file in its home."""
        dirs = self.env.user_dirs()
        with open(os.path.join(dirs.home, PLANTED), "w") as f:
            f.write("only the shell's own account may read this\n")
        if uid is None:
            return self.launch([self.shell], dirs=dirs), dirs
        for top, folders, files in os.walk(dirs.root):
            for name in folders + files:
                os.chown(os.path.join(top, name), uid, uid)
        os.chown(dirs.root, uid, uid)
        as_user = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
        # The harness's session bus admits its own account only.
        bus = self.launch(as_user + ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                     f"--address=unix:path={os.path.join(dirs.runtime, 'bus')}"],
                          dirs=dirs, display=False, name=f"bus-{uid}")
        address = harness.wait_until(lambda: bus.stdout().strip(), 20, "the unprivileged account's session bus")
        return self.launch(as_user + [self.shell], dirs=dirs, extra_env={"DBUS_SESSION_BUS_ADDRESS": address}), dirs

    def test_web_process_is_in_other_namespaces_and_cannot_see_a_file_in_the_home_folder(self):
        accounts = [("the harness's own account", None)]
        # Inside a user namespace of the harness's own (a run without root)
        # there is no second account to switch to.
        if real_root():
            accounts.append(("an unprivileged account", UNPRIVILEGED))
        for label, uid in accounts:
            with self.subTest(account=label):
                self.env.reset()
                self.serve_probe()
                shell, dirs = self.start_as(uid)
                self.env.reports.expect("loaded", timeout=45)
                web = harness.wait_until(lambda: web_processes(shell.pid), 20, "the shell's web process")
                own = namespaces(shell.pid)
                for pid in web:
                    theirs = namespaces(pid)
                    # The harness's account is root (real, or in a namespace of
                    # its own); bubblewrap makes a user namespace for any other.
                    differ = ["mnt", "pid"] + (["user"] if uid is not None else [])
                    for kind in differ:
                        self.assertNotEqual(theirs[kind], own[kind], f"web process {pid} shares the {kind} namespace")
                    planted = os.path.join(dirs.home, PLANTED)
                    self.assertTrue(os.path.exists(f"/proc/{shell.pid}/root{planted}"))
                    self.assertFalse(os.path.exists(f"/proc/{pid}/root{planted}"),
                                     f"web process {pid} sees {planted}")
                harness.log(f"{label}: web processes {web}, namespaces {[namespaces(p) for p in web]}, shell {own}")

    def test_web_process_capabilities_are_none_for_an_ordinary_account_and_roots_own_for_root(self):
        # What the README promises: an ordinary account's web process gets
        # no capability at all inside its user namespace, and root's keeps
        # the capabilities root has, since the engine starts bubblewrap
        # without dropping them and gives the shell no way to ask it to.
        if not real_root():
            self.skipTest("needs the real root to start the shell as an ordinary account")
        for label, uid in [("an unprivileged account", UNPRIVILEGED), ("root", None)]:
            with self.subTest(account=label):
                self.env.reset()
                self.serve_probe()
                shell, _ = self.start_as(uid)
                self.env.reports.expect("loaded", timeout=45)
                web = harness.wait_until(lambda: web_processes(shell.pid), 20, "the shell's web process")
                own = capabilities(shell.pid)
                for pid in web:
                    theirs = capabilities(pid)
                    harness.log(f"{label}: web process {pid} {theirs}, shell {own}")
                    if uid is not None:
                        # The bounding set too: nothing inside can gain one back by running a program.
                        self.assertEqual(theirs, {"CapEff": 0, "CapPrm": 0, "CapBnd": 0},
                                         f"web process {pid} of an ordinary account holds capabilities")
                        self.assertNotEqual(own["CapBnd"], 0, "the shell's own bounding set was empty already")
                    else:
                        self.assertNotEqual(own["CapEff"], 0, "the shell does not run as a privileged root")
                        self.assertEqual(theirs["CapEff"], own["CapEff"],
                                         f"web process {pid} of root: {theirs}, the shell {own}")

    @harness.x11_only("closes the window and reads its pixels through the X tools")
    def test_a_sandbox_that_cannot_start_is_named_in_the_window_and_the_log_and_no_web_process_runs(self):
        refusing = harness.install_program(os.path.join(self.env.root, "refusing-bin"), "bwrap",
                                           "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n")
        cases = [
            # (what breaks, the file put over which helper, what the log must name)
            ("bubblewrap missing", "/dev/null", BWRAP, f"{BWRAP} is missing or not executable"),
            ("bubblewrap refusing namespaces", refusing, BWRAP, "No permissions to create a new namespace"),
            ("xdg-dbus-proxy missing", "/dev/null", PROXY, f"{PROXY} is missing or not executable"),
        ]
        for label, replacement, helper, cause in cases:
            with self.subTest(case=label):
                self.env.reset()
                self.serve_probe()
                harness._run(["mount", "--bind", replacement, helper])
                try:
                    shell = self.launch([self.shell])
                    window = self.env.x.find_window(shell.pid)
                    line = harness.wait_until(
                        lambda: next((l for l in shell.stderr().splitlines() if "sandbox cannot start" in l), None),
                        20, "the log line about the sandbox")
                    self.assertIn(cause, line)
                    time.sleep(1)
                    self.assertTrue(shell.alive(), f"the shell ended (rc {shell.returncode}): {shell.stderr()[-2000:]}")
                    self.assertEqual(web_processes(shell.pid), [], "a web process started without its sandbox")
                    self.assertEqual(self.env.requests_to(harness.APP_HOST), [], "the panel was requested")
                    # The window shows the message: text on a plain background
                    # has many shades, an empty window one.
                    shot = os.path.join(self.env.root, f"sandbox-{len(label)}.png")
                    self.env.x.screenshot(window, shot)
                    self.assertGreater(self.env.x.distinct_colours(shot), 8, "the window shows no message")
                    self.env.x.close(window)
                    self.assertEqual(shell.wait(15), 0)
                finally:
                    harness._run(["umount", helper], check=False)


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
