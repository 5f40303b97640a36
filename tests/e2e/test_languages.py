"""The shell's texts in the user's language: Persian, right to left, under fa_IR.UTF-8; English under C.UTF-8.

The real shell is started with LANG set to each locale. What it shows is read
the way a screen reader reads it, through the desktop's accessibility service
(AT-SPI on the test's session bus): the text of every label and button and the
direction the text is laid out in. On X11 the window manager's title of the
installer question is read as well. The Persian texts expected are those of
the repository's catalogue, po/fa.po; each must also be written in Persian
letters, so a catalogue that only copied the English would fail.

The same file runs on Wayland (e2e_wayland_test_languages): the accessibility
service is reached over D-Bus, not through the display.
"""

import hashlib
import json
import os
import signal
import subprocess
import sys
import unittest

import harness

SOURCE_ROOT = os.path.normpath(os.path.join(harness.E2E_DIR, "..", ".."))
LOCALES = {"fa": "fa_IR.UTF-8", "en": "C.UTF-8"}
BWRAP = "/usr/bin/bwrap"
FSI, PDI = "\u2068", "\u2069"
ASCII_DIGITS = set("0123456789")


def catalogue(path):
    """msgid -> msgstr of a .po file (no plural or context entries are used by these tests)."""
    entries, key, current = {}, None, {}

    def finish():
        if "msgid" in current and "msgstr" in current:
            entries[current["msgid"]] = current["msgstr"]

    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if line.startswith("msgid "):
                finish()
                current, key = {}, "msgid"
                line = line[len("msgid "):]
            elif line.startswith("msgstr "):
                key = "msgstr"
                line = line[len("msgstr "):]
            elif not line.startswith('"'):
                continue
            current[key] = current.get(key, "") + json.loads(line)
    finish()
    return entries


PERSIAN = catalogue(os.path.join(SOURCE_ROOT, "po", "fa.po"))


def shown(language, english):
    """The text a user of that language sees for an English text of the source."""
    return english if language == "en" else PERSIAN[english]


def without_mnemonic(label):
    return label.replace("_", "")


def has_persian_letters(text):
    return any("\u0600" <= c <= "\u06ff" for c in text)


def locale_available(name):
    done = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=30)
    wanted = name.lower().replace("utf-8", "utf8")
    return wanted in [line.strip().lower() for line in done.stdout.splitlines()]


class Languages(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        if not locale_available(LOCALES["fa"]):
            raise harness.HarnessError("the locale fa_IR.UTF-8 is not installed; scripts/deps.sh all compiles it")
        super().setUpClass()

    def start(self, language):
        return self.launch([self.shell], extra_env={"LANG": LOCALES[language]}, name=f"shell-{language}")

    def nodes_when(self, program, predicate, what, timeout=30):
        """The program's accessible nodes once predicate(nodes) holds."""
        def ready():
            if not program.alive():
                raise harness.HarnessError(f"the shell ended ({program.returncode}): {program.stderr()[-2000:]}")
            nodes = list(harness.accessible_nodes(self.env.accessible(program)))
            return nodes if predicate(nodes) else None
        try:
            return harness.wait_until(ready, timeout, what, interval=0.3)
        except harness.HarnessError as exc:
            nodes = list(harness.accessible_nodes(self.env.accessible(program))) if program.alive() else []
            seen = [(n["role"], n["name"], n["text"]) for n in nodes][:60]
            raise AssertionError(f"{exc}; the shell shows: {seen}") from None

    def assert_text_in_language(self, language, text):
        if language == "fa":
            self.assertTrue(has_persian_letters(text), f"not Persian: {text!r}")

    def test_installer_question_speaks_the_users_language_and_runs_in_its_direction(self):
        script = "#!/bin/sh\nexit 0\n"
        steps = [{"call": "velko_update_begin", "args": {"filename": "Velko-2.0.AppImage", "total": len(script)}},
                 {"stream": script, "separate": [], "slice": 4 * 1024},
                 {"call": "velko_update_install"}]
        self.env.routes.page(harness.PANEL_PATH, os.path.join("update", "panel.html"), host=harness.APP_HOST,
                             substitutions={"STEPS": json.dumps(steps)})
        for language in ("fa", "en"):
            with self.subTest(language=language):
                self.env.reports.clear()
                mark = self.screen.mark()
                program = self.start(language)
                title = shown(language, "Install update")
                question = shown(language, "Install this update and restart?")
                buttons = {without_mnemonic(shown(language, "_Cancel")),
                           without_mnemonic(shown(language, "_Install and restart"))}
                nodes = self.nodes_when(
                    program, lambda ns: any(n["role"] == "label" and n["text"] == question for n in ns),
                    f"the installer question {question!r}")
                names = {n["name"] for n in nodes if n["role"] == "push button"}
                self.assertTrue(buttons <= names, f"buttons {names}, expected {buttons}")
                label = next(n for n in nodes if n["role"] == "label" and n["text"] == question)
                self.assertEqual(label["direction"], "rtl" if language == "fa" else "ltr")
                details = next(n["text"] for n in nodes if n["role"] == "label" and "SHA-256" in (n["text"] or ""))
                first_field = shown(language, "File: %s\nSize: %s\nSHA-256: %s…\nRequested by: %s").split("%s")[0]
                self.assertTrue(details.startswith(first_field + "Velko-2.0.AppImage\n"), details)
                self.assertIn(f"https://{harness.APP_HOST}", details)
                for text in [title, question, *buttons]:
                    self.assert_text_in_language(language, text)
                # The window manager, a task bar and the window switcher show the dialog's title.
                self.screen.window(program, since=mark, title=title)
                program.kill()

    def test_persian_sentences_write_numbers_in_persian_digits_and_isolate_names(self):
        # An installer of 1,500 bytes, so that its size has a decimal, a
        # group separator and a unit; its name carries a version, which stays
        # as written, and so does the digest.
        script = "#!/bin/sh\nexit 0\n"
        script += "#" * (1499 - len(script)) + "\n"
        digest = hashlib.sha256(script.encode()).hexdigest()[:16]
        steps = [{"call": "velko_update_begin", "args": {"filename": "Velko-2.0.AppImage", "total": len(script)}},
                 {"stream": script, "separate": [], "slice": 4 * 1024},
                 {"call": "velko_update_install"}]
        self.env.routes.page(harness.PANEL_PATH, os.path.join("update", "panel.html"), host=harness.APP_HOST,
                             substitutions={"STEPS": json.dumps(steps)})
        program = self.start("fa")
        nodes = self.nodes_when(
            program, lambda ns: any(n["role"] == "label" and "SHA-256" in (n["text"] or "") for n in ns),
            "the installer question's details")
        details = next(n["text"] for n in nodes if n["role"] == "label" and "SHA-256" in (n["text"] or ""))
        file_line, size_line, digest_line, origin_line = details.split("\n")
        self.assertIn(f"{FSI}Velko-2.0.AppImage", file_line)
        self.assertIn(f"{FSI}۱٫۵ کیلوبایت (۱٬۵۰۰ بایت){PDI}", size_line)
        self.assertFalse(ASCII_DIGITS & set(size_line.split(":", 1)[1]), f"ASCII digits in {size_line!r}")
        self.assertIn(f"{FSI}{digest}{PDI}…", digest_line)
        self.assertIn(f"{FSI}https://{harness.APP_HOST}{PDI}", origin_line)
        for line in (file_line, size_line, origin_line):
            self.assert_text_in_language("fa", line)
        program.kill()

        # The permission question is the catalogue's too, with the origin isolated.
        self.env.routes.page(harness.PANEL_PATH, os.path.join("permissions", "probe.html"), host=harness.APP_HOST,
                             substitutions={"MODE": "locate", "SUMMARY": "", "BODY": "", "BOUNCE": ""})
        mark = self.screen.mark()
        program = self.start("fa")
        origin = f"{FSI}https://{harness.APP_HOST}{PDI}"
        wants = shown("fa", "know your location")
        question = shown("fa", "Allow %s to %s?").replace("%s", origin, 1).replace("%s", wants, 1)
        nodes = self.nodes_when(program, lambda ns: any(n["role"] == "label" and n["text"] == question for n in ns),
                                f"the permission question {question!r}")
        label = next(n for n in nodes if n["role"] == "label" and n["text"] == question)
        self.assertEqual(label["direction"], "rtl")
        detail = shown("fa", "Your answer is remembered until the program closes.")
        self.assertTrue(any(n["role"] == "label" and n["text"] == detail for n in nodes), detail)
        names = {n["name"] for n in nodes if n["role"] == "push button"}
        for english in ("_Allow", "_Deny"):
            self.assertIn(without_mnemonic(shown("fa", english)), names)
        for text in (wants, detail, shown("fa", "_Allow"), shown("fa", "_Deny")):
            self.assert_text_in_language("fa", text)
        title = shown("fa", "%s wants to %s").replace("%s", origin, 1).replace("%s", wants, 1)
        self.screen.window(program, since=mark, title=title)
        program.kill()

    def kill_web_processes(self, program):
        pids = harness.wait_until(lambda: [p for p, name in harness.descendants(program.pid)
                                           if name.startswith("WebKitWebProces")], 20, "a web process of the shell")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def test_error_and_crash_pages_speak_the_users_language_and_run_in_its_direction(self):
        def refused(program):
            pass

        def died_twice(program):
            # The first death reloads the panel; a second one soon after shows the crash page.
            self.env.reports.expect("loaded", timeout=30)
            self.kill_web_processes(program)
            self.env.reports.expect("loaded", timeout=30)
            self.kill_web_processes(program)

        cases = [
            # (what happened, how, the page's heading, its text, its button, whether it names the host)
            ("refused connection", refused, "This page could not be loaded", "The server refused the connection.",
             "Try again", True),
            ("web process died twice", died_twice, "The panel stopped working",
             "Its page ended unexpectedly twice within a short time.", "Reload", False),
        ]
        for what, provoke, heading_en, text_en, button_en, names_host in cases:
            for language in ("fa", "en"):
                with self.subTest(case=what, language=language):
                    self.env.reset()
                    self.env.routes.page(harness.PANEL_PATH, "probe.html", host=harness.APP_HOST,
                                         substitutions={"KIND": "loaded", "THEN": "", "BODY": ""})
                    if provoke is refused:
                        self.env.refuse_connections("https")
                    program = self.start(language)
                    provoke(program)
                    heading, text, button = (shown(language, e) for e in (heading_en, text_en, button_en))

                    def page():
                        texts = harness.document_texts(self.env.accessible(program))
                        return texts if heading in texts and text in texts else None
                    try:
                        texts = harness.wait_until(page, 30, f"the page of {what} in {language}", interval=0.3)
                    except harness.HarnessError as exc:
                        raise AssertionError(
                            f"{exc}; the page shows {harness.document_texts(self.env.accessible(program))}") from None
                    self.assertIn(button, texts)
                    if names_host:
                        self.assertIn(harness.APP_HOST, texts)
                    for shown_text in (heading, text, button):
                        self.assert_text_in_language(language, shown_text)
                    nodes = list(harness.accessible_nodes(self.env.accessible(program)))
                    heading_node = next(n for n in nodes if n["text"] == heading)
                    self.assertEqual(heading_node["direction"], "rtl" if language == "fa" else "ltr", heading_node)
                    program.kill()

    def test_download_dialog_and_notice_speak_the_users_language_and_the_notice_runs_in_its_direction(self):
        # The page sends itself to an attachment once it has loaded; the save
        # dialog's button and the notice over the page are the shell's texts.
        self.env.routes.page(harness.PANEL_PATH, "probe.html", host=harness.APP_HOST, substitutions={
            "KIND": "loaded", "THEN": "location.href = '/export/report.csv';", "BODY": ""})
        self.env.routes.set("/export/report.csv", harness.Response(
            "a,b\n1,2\n", "text/csv", headers={"Content-Disposition": 'attachment; filename="report.csv"'}),
            host=harness.APP_HOST)
        for language in ("fa", "en"):
            with self.subTest(language=language):
                self.env.reports.clear()
                dirs = self.env.user_dirs()
                downloads = os.path.join(dirs.home, "Downloads")
                os.makedirs(downloads)
                with open(os.path.join(dirs.config, "user-dirs.dirs"), "w") as f:
                    f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
                program = self.launch([self.shell], dirs=dirs, extra_env={"LANG": LOCALES[language]},
                                      name=f"shell-{language}")
                save = without_mnemonic(shown(language, "_Save"))
                self.nodes_when(program, lambda ns: any(n["role"] == "push button" and n["name"] == save for n in ns),
                                f"the save dialog's {save!r} button")
                self.assert_text_in_language(language, save)
                self.env.press_accessible(program, "push button", save)
                harness.wait_until(lambda: os.listdir(downloads) == ["report.csv"], 20, "the file to be saved")
                notice = shown(language, "Saved “%s”").replace("%s", "report.csv")
                nodes = self.nodes_when(program, lambda ns: any(n["text"] == notice for n in ns),
                                        f"the notice {notice!r}")
                label = next(n for n in nodes if n["text"] == notice)
                self.assertEqual(label["direction"], "rtl" if language == "fa" else "ltr")
                names = {n["name"] for n in nodes if n["role"] == "push button"}
                for english in ("_Open", "Show in _Folder"):
                    self.assertIn(without_mnemonic(shown(language, english)), names)
                    self.assert_text_in_language(language, shown(language, english))
                program.kill()

    @unittest.skipUnless(os.environ.get("VELKO_E2E_WEB_SANDBOX", "1") == "1", "this build has no web sandbox")
    def test_sandbox_message_speaks_the_users_language_and_runs_in_its_direction(self):
        harness._run(["mount", "--bind", "/dev/null", BWRAP])
        self.addCleanup(harness._run, ["umount", BWRAP], check=False)
        heading = "This window cannot show the panel"
        advice = ("Ask your administrator to install the bubblewrap and xdg-dbus-proxy packages "
                  "and to allow them to create namespaces.")
        for language in ("fa", "en"):
            with self.subTest(language=language):
                program = self.start(language)
                nodes = self.nodes_when(
                    program, lambda ns: any(shown(language, heading) in (n["text"] or "") for n in ns),
                    f"the sandbox message in {language}")
                label = next(n for n in nodes if shown(language, heading) in (n["text"] or ""))
                self.assertIn(shown(language, advice), label["text"])
                # The cause stays as the system gives it.
                self.assertIn(f"{BWRAP} is missing or not executable", label["text"])
                self.assertEqual(label["direction"], "rtl" if language == "fa" else "ltr")
                self.assert_text_in_language(language, shown(language, heading))
                if language == "en":
                    self.assertFalse(has_persian_letters(label["text"]), label["text"])
                program.kill()


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
