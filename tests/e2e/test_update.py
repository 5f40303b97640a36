"""Self-update end to end: a panel streams an installer to the real shell.

The real shell (velko-workspace-admin, built for the domain velko.test with
the app host app.velko.test) loads pages/update/panel.html as its panel over
real HTTPS. The page listens to "velko://update-progress", encodes the file
with btoa and sends it piece by piece through window.__VELKO_SHELL__, then
asks for the hand-off. What lands is checked where it lands: the file in
TMPDIR/velko-update, its permission bits, the marker the installer leaves
when it really runs, and the shell's own exit status and time.

No stand-in program is involved: the installer is a real AppImage-kind file
(a small /bin/sh script), started by the shell itself. The shell runs with
file-creation mask 0, so a file created with 0666 and an AppImage whose bits
were combined with the old ones instead of set to 0755 both show.
"""

import contextlib
import json
import math
import os
import stat
import sys
import threading
import time
import unittest

import harness
from harness import rejected

INSTALLER = "Velko-2.0.AppImage"
# The first pieces each cover one byte range, encoded on its own: 40 and 41
# bytes end in pad characters, 42 do not. The rest is encoded as one text and
# cut every 28 characters, which is 21 bytes a piece and a shorter last one.
SEPARATE = [40, 41, 42]
SLICE_CHARS = 28


def installer_script(marker):
    """An installer that writes its argument count, the time, one inherited variable and its folder."""
    lines = [
        "#!/bin/sh",
        "# Velko 2.0 test installer: it only records how the shell started it.",
        "echo 'installer output on stdout'",
        "echo 'installer output on stderr' >&2",
        f"printf '%s %s %s %s\\n' \"$#\" \"$(date +%s.%N)\" \"$VELKO_E2E_PROBE\" \"$(pwd)\" > '{marker}.part'",
        f"mv '{marker}.part' '{marker}'",
        "# The lines above are long enough for several pieces of each kind.",
        "exit 0",
    ]
    text = "\n".join(lines) + "\n"
    # The last piece must stop at pad characters, so the rest after the
    # separate pieces must not be a whole number of 3-byte groups.
    if (len(text) - sum(SEPARATE)) % 3 == 0:
        text += "#\n"
    return text


def piece_lengths(size):
    """The decoded length of each piece panel.html sends for a file of size bytes."""
    lengths = list(SEPARATE)
    rest = size - sum(SEPARATE)
    rest_chars = 4 * math.ceil(rest / 3)
    for start in range(0, rest_chars, SLICE_CHARS):
        # A slice of c characters carries c * 3 // 4 bytes; the last one stops
        # at the pad characters, so it carries what is left.
        lengths.append(min(SLICE_CHARS // 4 * 3, rest - start // 4 * 3))
    return lengths


def percent(received, total):
    if total == 0:
        return -1
    return min(100, math.floor(received / total * 100 + 0.5))


class UpdateTestCase(harness.EnvironmentTestCase):
    """One environment per class; routes, reports and programs are reset per test."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def start(self, steps, extra_env=None):
        """Serves steps as the panel and starts the shell with mask 0; returns (program, exit record)."""
        self.env.routes.page(harness.PANEL_PATH, os.path.join("update", "panel.html"), host=harness.APP_HOST,
                             substitutions={"STEPS": json.dumps(steps)})
        old_mask = os.umask(0)
        try:
            program = self.launch([self.shell], extra_env=extra_env)
        finally:
            os.umask(old_mask)
        exited = {}

        def watch():
            program.popen.wait()
            exited["at"] = time.time()
        threading.Thread(target=watch, name="exit-watch", daemon=True).start()
        return program, exited

    def report(self, program):
        try:
            data = self.env.reports.expect("update", timeout=60)["data"]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; shell alive={program.alive()} rc={program.returncode}"
                                 f" stderr:\n{program.stderr()[-3000:]}") from None
        self.assertNotIn("error", data, f"the page failed: {data}")
        self.assertEqual(data["origin"], f"https://{harness.APP_HOST}")
        return data

    def folder(self, program):
        return os.path.join(program.dirs.tmp, "velko-update")

    @staticmethod
    def outcome(result):
        return {k: result[k] for k in ("outcome", "value", "type")}


class Delivery(UpdateTestCase):
    def test_streamed_appimage_arrives_whole_with_every_event_then_runs_and_the_shell_exits(self):
        marker = os.path.join(self.env.root, "installer-ran")
        script = installer_script(marker)
        content = script.encode("ascii")
        size = len(content)
        lengths = piece_lengths(size)
        self.assertEqual(sum(lengths), size)
        steps = [{"call": "velko_update_begin", "args": {"filename": INSTALLER, "total": size}},
                 {"stream": script, "separate": SEPARATE, "slice": SLICE_CHARS},
                 {"events": len(lengths)},
                 {"call": "velko_update_install"}]
        program, exited = self.start(steps, extra_env={"VELKO_E2E_PROBE": "inherited"})
        # The shell runs the AppImage itself, so it asks first; the user agrees.
        self.env.x.answer_install_question(program.pid, accept=True)
        data = self.report(program)
        path = os.path.join(self.folder(program), INSTALLER)
        results = data["results"]
        self.assertEqual(len(results), 2 + len(lengths), results)

        self.assertEqual(self.outcome(results[0]), {"outcome": "resolved", "value": path, "type": "string"})
        running = 0
        expected_events = []
        for i, (length, result) in enumerate(zip(lengths, results[1:-1])):
            running += length
            self.assertEqual(self.outcome(result), {"outcome": "resolved", "value": running, "type": "number"},
                             f"piece {i} ({length} bytes, {result['piece']!r})")
            expected_events.append({"payload": {"received": running, "total": size,
                                                "percent": percent(running, size)},
                                    "keys": ["received", "total", "percent"]})
        got_events = [{k: e[k] for k in ("payload", "keys")} for e in data["progress"]]
        self.assertEqual(got_events, expected_events, "progress events, in order, one per piece")
        # The pieces must really have been of both kinds for the figures to mean anything.
        self.assertTrue(any(r["piece"].endswith("==") for r in results[1:-1]))
        self.assertTrue(any(r["piece"].endswith("=") and not r["piece"].endswith("==") for r in results[1:-1]))

        install = results[-1]
        self.assertEqual(self.outcome(install), {"outcome": "resolved", "value": path, "type": "string"})

        # The shell's end: status 0, about 900 ms after the page saw the answer.
        rc = program.wait(15)
        self.assertEqual(rc, 0, f"exit status; stderr:\n{program.stderr()[-2000:]}")
        harness.wait_until(lambda: "at" in exited, 5, "the exit watcher")
        delay = exited["at"] - install["answered"] / 1000
        harness.log(f"the shell exited {delay:.3f} s after the page saw the hand-off answer")
        self.assertGreaterEqual(delay, 0.7, "the shell exited too soon after answering the hand-off")
        self.assertLessEqual(delay, 5.0, "the shell exited too late after answering the hand-off")

        with open(path, "rb") as f:
            self.assertEqual(f.read(), content, "the stored installer differs from what the page sent")
        mode = stat.S_IMODE(os.stat(path).st_mode)
        self.assertEqual(oct(mode), oct(0o755), "the AppImage's bits must be exactly 0755 (created 0666 here)")

        def marker_text():
            with contextlib.suppress(FileNotFoundError), open(marker, encoding="utf-8") as f:
                return f.read()
        text = harness.wait_until(marker_text, 10, "the installer's marker file")
        argc, ran_at, probe, cwd = text.split(" ", 3)
        self.assertEqual(argc, "0", "an AppImage is started with no arguments")
        self.assertEqual(probe, "inherited", "the installer did not inherit the shell's environment")
        self.assertEqual(cwd.rstrip("\n"), os.getcwd(), "the installer did not inherit the working folder")
        self.assertGreaterEqual(float(ran_at), install["sent"] / 1000 - 1)
        self.assertLessEqual(float(ran_at), exited["at"] + 1)
        for stream in (program.stdout(), program.stderr()):
            self.assertNotIn("installer output", stream, "the installer's output must go to the null device")


class Question(UpdateTestCase):
    def test_cancel_starts_nothing_and_keeps_the_download_and_a_later_yes_starts_it(self):
        marker = os.path.join(self.env.root, "installer-ran")
        script = installer_script(marker)
        size = len(script.encode("ascii"))
        steps = [{"call": "velko_update_begin", "args": {"filename": INSTALLER, "total": size}},
                 {"stream": script, "separate": SEPARATE, "slice": SLICE_CHARS},
                 {"call": "velko_update_install"},
                 {"sleep": 1500},
                 {"call": "core:app|name"},
                 {"call": "velko_update_install"}]
        program, _ = self.start(steps)
        first = self.env.x.answer_install_question(program.pid, accept=False)
        # Cancel: the dialog goes, nothing runs, no exit is scheduled.
        harness.wait_until(lambda: first not in self.env.x.windows_of(program.pid), 10, "the dialog to close")
        time.sleep(1.2)
        self.assertFalse(os.path.exists(marker), "the installer ran although the user said no")
        self.assertTrue(program.alive(), "the shell ended after the user said no")
        path = os.path.join(self.folder(program), INSTALLER)
        self.assertEqual(os.path.getsize(path), size, "the download must stay as it was")
        # The page asks again; this time the user agrees.
        self.env.x.answer_install_question(program.pid, accept=True)
        data = self.report(program)
        results = data["results"]
        self.assertEqual(self.outcome(results[-3]), rejected("installation cancelled"))
        self.assertEqual(self.outcome(results[-2]), {"outcome": "resolved", "value": "Velko-workspace-admin",
                                                     "type": "string"})
        self.assertEqual(self.outcome(results[-1]), {"outcome": "resolved", "value": path, "type": "string"})
        harness.wait_until(lambda: os.path.exists(marker), 10, "the installer to run after the yes")
        self.assertEqual(program.wait(15), 0)


class Refusals(UpdateTestCase):
    def test_refused_commands_answer_their_messages_and_the_shell_keeps_running(self):
        hello = "aGVsbG8gd29ybGQh"  # "hello world!", 12 bytes
        steps = [
            {"call": "velko_update_chunk", "args": {"data": "QUJD"}},
            {"call": "velko_update_install"},
            {"call": "velko_update_begin", "args": {"filename": "empty.deb"}},
            {"call": "velko_update_install"},
            {"call": "velko_update_begin", "args": {"filename": "mismatch.deb", "total": 10}},
            {"call": "velko_update_chunk", "args": {"data": "QUI!"}},
            {"call": "velko_update_chunk", "args": {"data": hello}},
            {"call": "velko_update_install"},
            {"call": "velko_update_begin", "args": {"filename": "../../x/Setup.EXE", "total": 6}},
            {"call": "velko_update_chunk", "args": {"data": "TVpmYWtl"}},  # "MZfake"
            {"call": "velko_update_install"},
            # Time for a late exit or a stray event to show; then the shell must still answer.
            {"sleep": 2500},
            {"call": "core:app|name"},
        ]
        program, _ = self.start(steps)
        # Only the whole Setup.EXE gets as far as the question; the user agrees, and the start fails.
        self.env.x.answer_install_question(program.pid, accept=True)
        data = self.report(program)
        folder = self.folder(program)
        setup = os.path.join(folder, "Setup.EXE")
        cases = [
            ("a chunk before any begin", rejected("no download in progress")),
            ("an install before any begin", rejected("no download in progress")),
            ("begin of an empty download", {"outcome": "resolved", "value": os.path.join(folder, "empty.deb"),
                                            "type": "string"}),
            ("an install after a begin with no chunks", rejected("incomplete download")),
            ("begin with total 10", {"outcome": "resolved", "value": os.path.join(folder, "mismatch.deb"),
                                     "type": "string"}),
            ("a piece outside the alphabet", rejected("bad base64")),
            ("twelve bytes after the bad piece", {"outcome": "resolved", "value": 12, "type": "number"}),
            ("an install with 12 of 10 announced bytes", rejected("size mismatch")),
            ("begin with a path in the name", {"outcome": "resolved", "value": setup, "type": "string"}),
            ("six bytes of Setup.EXE", {"outcome": "resolved", "value": 6, "type": "number"}),
            ("an install of a file created without execute bits", rejected("Permission denied (os error 13)")),
            ("a call after the failed hand-off", {"outcome": "resolved", "value": "Velko-workspace-admin",
                                                   "type": "string"}),
        ]
        self.assertEqual(len(data["results"]), len(cases))
        for (label, want), got in zip(cases, data["results"]):
            self.assertEqual(self.outcome(got), want, label)
        self.assertTrue(setup.endswith("/velko-update/Setup.EXE"))

        # Only the two good pieces sent events; the bad one and the refusals none.
        self.assertEqual([e["payload"] for e in data["progress"]],
                         [{"received": 12, "total": 10, "percent": 100},
                          {"received": 6, "total": 6, "percent": 100}])
        self.assertTrue(program.alive(), f"the shell ended after a failed hand-off (rc {program.returncode})")
        time.sleep(2)
        self.assertTrue(program.alive(), f"the shell ended after a failed hand-off (rc {program.returncode})")

        self.assertEqual(sorted(os.listdir(folder)), ["Setup.EXE", "empty.deb", "mismatch.deb"])
        self.assertFalse(os.path.exists(os.path.join(program.dirs.root, "x")), "the name escaped the folder")
        with open(os.path.join(folder, "mismatch.deb"), "rb") as f:
            self.assertEqual(f.read(), b"hello world!", "the bad piece must append nothing")
        with open(setup, "rb") as f:
            self.assertEqual(f.read(), b"MZfake")
        # Created with 0666 under mask 0: not executable, which is why the start failed.
        self.assertEqual(oct(stat.S_IMODE(os.stat(setup).st_mode)), oct(0o666))
        self.assertEqual(os.path.getsize(os.path.join(folder, "empty.deb")), 0)


def descriptors_of(pid, path):
    """The access mode (os.O_RDONLY, ...) of each descriptor of process pid that leads to path."""
    modes = []
    folder = f"/proc/{pid}/fd"
    for name in os.listdir(folder):
        with contextlib.suppress(FileNotFoundError):
            if os.readlink(os.path.join(folder, name)) != path:
                continue
            with open(f"/proc/{pid}/fdinfo/{name}") as f:
                flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
            modes.append(flags & os.O_ACCMODE)
    return modes


def has_second_account():
    """Whether the harness can act as another account (it is the real root, not root of a namespace)."""
    with open("/proc/self/uid_map") as f:
        return f.read().split()[:3] == ["0", "0", "4294967295"]


UNPRIVILEGED = 65534  # "nobody" on Debian


class SharedFolder(UpdateTestCase):
    @unittest.skipUnless(has_second_account(), "needs a second account (the harness runs in a user namespace)")
    def test_update_folder_taken_by_another_account_first_is_passed_over_for_a_private_one(self):
        # A temporary folder shared by every account, as /tmp is; another
        # account makes "velko-update" in it before the shell ever runs.
        shared = os.path.join(self.env.root, "shared-tmp")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        taken = os.path.join(shared, "velko-update")
        harness._run(["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups",
                      "mkdir", "-m", "0777", taken])
        self.assertEqual(os.stat(taken).st_uid, UNPRIVILEGED)
        text = "first download\n"
        steps = [{"call": "velko_update_begin", "args": {"filename": INSTALLER, "total": len(text)}},
                 {"stream": text, "separate": [], "slice": SLICE_CHARS},
                 {"call": "velko_update_begin", "args": {"filename": "second.deb"}}]
        program, _ = self.start(steps, extra_env={"TMPDIR": shared})
        results = self.report(program)["results"]
        first, second = results[0], results[-1]
        self.assertEqual(first["outcome"], "resolved", first)
        self.assertEqual(second["outcome"], "resolved", second)
        made = os.path.dirname(first["value"])
        self.assertEqual(os.path.dirname(made), shared)
        self.assertRegex(os.path.basename(made), r"^velko-update-[A-Za-z0-9]{6}$")
        self.assertEqual(second["value"], os.path.join(made, "second.deb"), "the private folder is reused")
        st = os.lstat(made)
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertEqual(oct(stat.S_IMODE(st.st_mode)), oct(0o700))
        self.assertEqual(st.st_uid, os.geteuid())
        with open(first["value"], "rb") as f:
            self.assertEqual(f.read(), text.encode("ascii"), "the answered path is not where the pieces went")
        self.assertEqual(os.listdir(taken), [], "the shell wrote into the other account's folder")
        self.assertIn(f"update folder refused (unsafe update folder: {taken} is owned by another user);"
                      f" this run downloads to {made}", program.stderr())


class OneWriter(UpdateTestCase):
    def test_a_second_shell_cannot_begin_the_file_another_is_downloading(self):
        # Two shells of one account, each with its own window, share the
        # temporary folder and so the update folder.
        shared = os.path.join(self.env.root, "one-writer-tmp")
        os.makedirs(shared, mode=0o700)
        script = installer_script(os.path.join(self.env.root, "never-run"))
        content = script.encode("ascii")
        half = len(script) // 2
        first_steps = [{"call": "velko_update_begin", "args": {"filename": INSTALLER, "total": len(content)}},
                       {"stream": script[:half], "separate": [], "slice": SLICE_CHARS},
                       {"mark": "first-half"},
                       {"gate": "/gate/second-tried"},
                       {"stream": script[half:], "separate": [], "slice": SLICE_CHARS}]
        first, _ = self.start(first_steps, extra_env={"TMPDIR": shared})
        try:
            self.env.reports.expect("first-half", timeout=60)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{first.stderr()[-3000:]}") from None
        path = os.path.join(shared, "velko-update", INSTALLER)
        # Between pieces the first shell keeps one descriptor of the file, for
        # its lock, and only reads through it.
        self.assertEqual(descriptors_of(first.pid, path), [os.O_RDONLY])

        second_steps = [{"call": "velko_update_begin", "args": {"filename": INSTALLER, "total": len(content)}},
                        {"call": "velko_update_chunk", "args": {"data": "QUJD"}}]
        second, _ = self.start(second_steps, extra_env={"TMPDIR": shared})
        results = self.report(second)["results"]
        self.assertEqual(self.outcome(results[0]), rejected(f"another download is writing {INSTALLER}"))
        self.assertEqual(self.outcome(results[1]), rejected("no download in progress"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content[:half], "the refused begin changed the first download's file")
        self.assertIn("update download refused: another download is writing the same file", second.stderr())
        self.assertNotIn(INSTALLER, second.stderr() + second.stdout(), "the page's file name reached the log")
        self.assertTrue(second.alive())

        self.env.routes.set("/gate/second-tried", harness.Response("open", "text/plain"), host=harness.APP_HOST)
        results = self.report(first)["results"]
        self.assertEqual(self.outcome(results[0]), {"outcome": "resolved", "value": path, "type": "string"})
        self.assertEqual(results[-1]["value"], len(content))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content, "the first download did not complete byte-identical")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
