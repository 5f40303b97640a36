"""Ctrl+P in the real shell window under Xvfb: the desktop's print dialog, driven to a PDF file.

The real GTK print dialog is driven as its user drives it: Ctrl+P into the
shell's window, the printer list's "Print to File" chosen with the keyboard,
the output file named in the dialog's own file chooser (its button pressed
through the accessibility service, the name typed), then Print. The file the
desktop's print system writes is read back with pdftotext: the page's text is
in it.
"""

import os
import subprocess
import sys
import unittest

import harness

PAGE_TEXT = "Quarterly members report for the workspace"


class Print(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def nodes(self, program):
        return list(harness.accessible_nodes(self.env.accessible(program)))

    def wait_node(self, program, what, match, timeout=20):
        seen = []

        def found():
            nodes = self.nodes(program)
            seen[:] = [(n["role"], n["name"]) for n in nodes if n["showing"]]
            hits = [n for n in nodes if n["showing"] and match(n)]
            return hits[0] if hits else None
        try:
            return harness.wait_until(found, timeout, what, interval=0.3)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; shown: {seen[-80:]!r}; stderr:\n{program.stderr()[-2000:]}") from None

    def key(self, *keys):
        self.x.run(["xdotool", "key", "--clearmodifiers", *keys])

    def test_ctrl_p_prints_the_page_to_a_pdf_file_through_the_print_dialog(self):
        self.env.routes.page(harness.PANEL_PATH, "keys/page.html", host=harness.APP_HOST,
                             substitutions={"NAME": "panel", "THEN": "", "BODY": f"<p>{PAGE_TEXT}</p>"})
        dirs = self.env.user_dirs()
        # The print system proposes a file in the documents folder; it is one of the test's own.
        documents = os.path.join(dirs.home, "Documents")
        os.makedirs(documents)
        with open(os.path.join(dirs.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        target = os.path.join(dirs.home, "printed page.pdf")

        program = self.launch([self.shell], dirs=dirs)
        window = self.x.find_window(program.pid, 30)
        self.env.reports.expect("panel", timeout=30)
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.key("ctrl+p")
        self.wait_node(program, "the print dialog", lambda n: n["role"] == "dialog" and n["name"] == "Print")
        # The printer list has the focus; its only printer here is the file.
        self.wait_node(program, "the printer list", lambda n: n["name"] == "Print to File")
        self.key("Down")
        proposed = self.wait_node(program, "the output file's button",
                                  lambda n: n["role"] == "push button" and (n["name"] or "").endswith(".pdf"))
        self.env.press_accessible(program, "push button", proposed["name"], within="dialog")
        self.wait_node(program, "the file chooser", lambda n: n["role"] == "file chooser")
        self.key("ctrl+a")
        self.x.run(["xdotool", "type", "--delay", "20", target])
        self.key("Return")
        self.wait_node(program, "the chosen name on the button",
                       lambda n: n["role"] == "push button" and (n["name"] or "").endswith("printed page.pdf"))
        self.env.press_accessible(program, "push button", "Print", within="dialog")

        def printed():
            if not os.path.exists(target):
                return None
            done = subprocess.run(["pdftotext", "-layout", target, "-"], capture_output=True, text=True,
                                  check=False)
            return done.returncode == 0 and PAGE_TEXT in " ".join(done.stdout.split()) and done.stdout
        try:
            text = harness.wait_until(printed, 30, f"the page's text in {target}", interval=0.5)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; documents: {os.listdir(documents)}; stderr:\n"
                                 f"{program.stderr()[-2000:]}") from None
        self.assertIn(PAGE_TEXT, " ".join(text.split()))
        self.assertEqual(os.listdir(documents), [], "the proposed file was written as well")
        self.assertIn("Printing the page", program.stderr())
        self.assertTrue(program.alive())


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv, verbosity=2)
