"""Downloads from the panel: the save dialog, replacing only after the user agrees, and the notices.

The real shell shows pages/downloads/panel.html over real HTTPS as the panel.
A key press in the page starts a download the way a web panel does: an export
the server sends as an attachment, a file the page builds itself and saves
through <a download> from a blob address, and an export whose server breaks
down in the middle of the body. The user's download folder is the XDG one of
the test's HOME.

No desktop portal runs on the test bus, so the file chooser is GTK's own
dialog, which the test drives as a person would, from the keyboard: Return
saves under the proposed name in the proposed folder, Escape cancels, and the
replace question that GTK asks before it returns an existing file's name is
answered by its Replace button's mnemonic. The notice's buttons are pressed
by their mnemonics too; the proposed name and the notices' texts are read
through the accessibility service, as a screen reader reads them. What the desktop does with "Open" and "Show in
folder" is a stand-in program registered as the default handler in the
test's XDG folders, since a real file manager's effect cannot be observed.
"""

import json
import os
import struct
import threading
import unittest
import zlib

import harness

EXPORT_PATH = "/export/report.csv"
BROKEN_PATH = "/export/broken.csv"
TOKEN = "s3cr3t-export-token"
BLOB_TEXT = "Notes made in the page\nsecond line \u0645\u062a\u0646\n"
CHOOSER_TITLE = "Save File"
# Bytes a text export would never survive a re-encoding with: every byte value.
EXPORTS = [bytes(range(256)) * 40 + f"export {n}\n".encode() for n in range(3)]



def png(width, height):
    """A valid RGB PNG of one colour, made with the standard library."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x20\x60\xa0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


CHART = png(20, 20)
FILE_MANAGER = os.path.join(harness.E2E_DIR, "standins", "file-manager")

OPENER = """#!/bin/sh
. {standins}/record.sh
velko_record opener "$@"
"""


def notice_pixels(rgba, width, height, band, predicate):
    """How many pixels of the bottom `band` rows match predicate(r, g, b)."""
    count = 0
    for y in range(max(height - band, 0), height):
        row = rgba[4 * width * y:4 * width * (y + 1)]
        for x in range(0, width * 4, 4 * 4):  # every fourth pixel is plenty for a bar across the window
            if predicate(row[x], row[x + 1], row[x + 2]):
                count += 1
    return count


def not_white(r, g, b):
    return min(r, g, b) < 235


@harness.x11_only("types keys into the page and the dialogs")
class Downloads(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.dirs = self.env.user_dirs()
        self.downloads = os.path.join(self.dirs.home, "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(self.dirs.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.record = os.path.join(self.env.root, f"opener-{self.id().rsplit('.', 1)[-1]}.log")
        opener = harness.install_program(os.path.join(self.env.root, "standins"), "opener",
                                         OPENER.format(standins=os.path.join(harness.E2E_DIR, "standins")))
        applications = os.path.join(self.dirs.data, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "velko-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Opener\n"
                    f"Exec={opener} %u\nMimeType=text/csv;inode/directory;\n")
        with open(os.path.join(self.dirs.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ntext/csv=velko-opener.desktop\ninode/directory=velko-opener.desktop\n")

        self.exports = 0
        self.export_lock = threading.Lock()
        self.env.routes.page(harness.PANEL_PATH, "downloads/panel.html", host=harness.APP_HOST,
                             substitutions={"TOKEN": TOKEN, "BLOB": json.dumps(BLOB_TEXT)})
        self.env.routes.set(EXPORT_PATH, self.export, host=harness.APP_HOST)
        self.env.routes.set("/chart.png", harness.Response(CHART, "image/png"), host=harness.APP_HOST)
        self.program = self.launch([self.shell], dirs=self.dirs, extra_env={"VELKO_STANDIN_LOG": self.record})
        try:
            self.panel = self.x.find_window(self.program.pid, timeout=30)
            self.env.reports.expect("loaded", timeout=30)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{self.program.stderr()[-3000:]}") from None
        harness.wait_until(lambda: self.x.is_maximized(self.panel), 15, "the panel window to be maximised")
        # A click gives the page the keyboard, as the user's first click would.
        _, _, width, height = self.x.geometry(self.panel)
        self.x.run(["xdotool", "mousemove", "--window", str(self.panel), str(width // 2), str(height // 2),
                    "click", "1"])
        self.env.reports.expect("clicked", timeout=20)

    def export(self, request):
        """Each export of the same name has new content, as a report of the moment has."""
        with self.export_lock:
            body = EXPORTS[min(self.exports, len(EXPORTS) - 1)]
            self.exports += 1
        return harness.Response(body, "text/csv", headers={
            "Content-Disposition": 'attachment; filename="report.csv"'})

    # ------------------------------------------------------------------ the user's actions

    def other_windows(self):
        return [w for w in self.x.windows_of(self.program.pid) if w != self.panel]

    def press(self, window, key):
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", key])

    def start_download(self, key):
        self.press(self.panel, key)
        self.env.reports.expect("pressed", timeout=20)
        return self.chooser()

    def chooser(self):
        """The save dialog, checked to belong to the panel window."""
        def found():
            return [w for w in self.other_windows() if self.x.title(w) == CHOOSER_TITLE]
        try:
            window = harness.wait_until(found, 30, "the save dialog")[0]
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{self.program.stderr()[-3000:]}") from None
        done = self.x.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], check=False)
        self.assertIn(hex(self.panel)[2:], done.stdout, "the save dialog belongs to the panel window")
        return window

    def replace_question(self, chooser):
        def found():
            return [w for w in self.other_windows() if w != chooser]
        return harness.wait_until(found, 20, "the question before replacing the file")[0]

    def gone(self, window, what):
        harness.wait_until(lambda: window not in self.x.windows_of(self.program.pid), 20, f"{what} to close")

    def saved(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    def folder(self):
        return sorted(os.listdir(self.downloads))

    def wait_for_file(self, name, content):
        path = os.path.join(self.downloads, name)

        def arrived():
            return os.path.exists(path) and self.saved(name) == content
        harness.wait_until(arrived, 30, f"{name} to be saved with the downloaded bytes (folder: {self.folder()})")

    def opener_calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [[bytes.fromhex(a).decode() for a in json.loads(line)["argv_hex"]] for line in f if line.strip()]

    def wait_for_opener(self, path):
        """Waits for the desktop's handler to be started on path (GIO passes a local file as its path or
        as its file URI, depending on the handler's entry)."""
        wanted = ([path], ["file://" + path])
        harness.wait_until(lambda: any(call in wanted for call in self.opener_calls()), 20,
                           f"the desktop to open {path} (calls so far: {self.opener_calls()})")

    def shown_text(self, text, what):
        """Waits until the shell shows a node with exactly this text, as a screen reader reads it."""
        def ready():
            return any(n["text"] == text for n in harness.accessible_nodes(self.env.accessible(self.program)))
        try:
            harness.wait_until(ready, 20, what, interval=0.3)
        except harness.HarnessError as exc:
            seen = [(n["role"], n["name"], n["text"]) for n in harness.accessible_nodes(
                self.env.accessible(self.program))][:60]
            raise AssertionError(f"{exc}; the shell shows: {seen}") from None

    def bottom_band(self, predicate, band=80):
        path = self.x.screenshot(self.panel, os.path.join(self.env.root, "panel.png"))
        width, height, rgba = self.x.png_rgba(path)
        return notice_pixels(rgba, width, height, band, predicate)

    def save_first_export(self):
        chooser = self.start_download("e")
        # The name field of the dialog holds the server's suggested name.
        self.shown_text("report.csv", "the proposed name in the save dialog")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        self.wait_for_file("report.csv", EXPORTS[0])

    # ------------------------------------------------------------------ tests

    def test_export_is_saved_byte_exact_under_the_proposed_name_and_the_notice_opens_it(self):
        self.assertEqual(self.bottom_band(not_white), 0, "the page's bottom edge is clear before any download")
        self.save_first_export()
        self.assertEqual(self.folder(), ["report.csv"], "no partial file is left beside the saved one")
        harness.wait_until(lambda: self.bottom_band(not_white) > 50, 20, "the notice over the page's bottom edge")
        self.shown_text("Saved “report.csv”", "the notice naming the saved file")
        # The notice names the file with "Open" and "Show in folder".
        self.press(self.panel, "alt+o")
        self.wait_for_opener(os.path.join(self.downloads, "report.csv"))
        # No file manager on the test bus can point at the file, so its folder is opened.
        self.press(self.panel, "alt+f")
        self.wait_for_opener(self.downloads)
        log = self.program.stderr()
        self.assertIn(f"A download from {harness.APP_HOST} was saved", log)
        self.assertNotIn(TOKEN, log, "the download's address is not logged")

    def test_show_in_folder_asks_the_file_manager_on_the_bus_to_point_at_the_file(self):
        shown = os.path.join(self.env.root, f"file-manager-{self.id().rsplit('.', 1)[-1]}.log")
        service = self.launch([FILE_MANAGER, shown], display=False, name="file-manager")

        def calls():
            if not os.path.exists(shown):
                return []
            with open(shown, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        harness.wait_until(lambda: calls() or not service.alive(), 20, "the stand-in file manager to own its name")
        self.assertEqual(calls(), [{"ready": True}], service.stderr())
        self.save_first_export()
        self.shown_text("Saved “report.csv”", "the notice naming the saved file")
        self.press(self.panel, "alt+f")
        uri = "file://" + os.path.join(self.downloads, "report.csv")
        harness.wait_until(lambda: len(calls()) > 1, 20, "the file manager to be asked")
        self.assertEqual(calls()[1:], [{"method": "ShowItems", "uris": [uri]}])
        self.assertEqual(self.opener_calls(), [], "the folder was opened as well")

    def test_second_export_asks_before_replacing_and_cancel_keeps_the_first_file_byte_identical(self):
        self.save_first_export()
        # The second export of the same name: the dialog proposes the name again, and GTK asks
        # before it returns the name of an existing file.
        chooser = self.start_download("e")
        self.press(chooser, "Return")
        question = self.replace_question(chooser)
        self.press(question, "Escape")
        self.gone(question, "the replace question")
        self.press(chooser, "Escape")
        self.gone(chooser, "the save dialog")
        # Cancelling the dialog cancels the download, and nothing was written.
        harness.wait_until(lambda: "cancelled in the save dialog" in self.program.stderr(), 20,
                           "the download to be cancelled")
        self.assertEqual(self.saved("report.csv"), EXPORTS[0], "the first file was changed")
        self.assertEqual(self.folder(), ["report.csv"])

        # A third export, and this time the user agrees to replace it.
        chooser = self.start_download("e")
        self.press(chooser, "Return")
        question = self.replace_question(chooser)
        self.press(question, "alt+r")
        self.gone(chooser, "the save dialog")
        self.wait_for_file("report.csv", EXPORTS[2])
        self.assertEqual(self.folder(), ["report.csv"])

    def test_blob_saved_through_a_download_attribute(self):
        chooser = self.start_download("b")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        self.wait_for_file("notes.txt", BLOB_TEXT.encode("utf-8"))
        self.assertEqual(self.folder(), ["notes.txt"])

    def test_image_saved_from_the_context_menu(self):
        # Right-click on the image, then the menu's entry as a screen reader user picks it.
        self.x.run(["xdotool", "mousemove", "--window", str(self.panel), "100", "100", "click", "3"])
        self.env.press_accessible(self.program, "menu item", "Save Image As")
        self.chooser()
        self.shown_text("chart.png", "the proposed name in the save dialog")
        self.press(self.chooser(), "Return")
        self.wait_for_file("chart.png", CHART)
        self.assertEqual(self.folder(), ["chart.png"])

    def test_download_broken_off_by_the_server_leaves_no_partial_file_and_shows_the_failure(self):
        release = threading.Event()
        self.addCleanup(release.set)
        self.env.routes.set(BROKEN_PATH, harness.Response(
            EXPORTS[0], "text/csv", headers={"Content-Disposition": 'attachment; filename="broken.csv"'},
            drop_after=1000, hold=release), host=harness.APP_HOST)
        chooser = self.start_download("f")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        # The server breaks down only once the transfer has begun writing.
        release.set()
        harness.wait_until(lambda: "A download from app.velko.test failed" in self.program.stderr(), 30,
                           "the download to fail")
        self.assertEqual(self.folder(), [], "a partial file was left behind")
        harness.wait_until(lambda: self.bottom_band(not_white) > 50, 20, "the failure notice")
        self.shown_text("“broken.csv” could not be saved: the connection to the server was lost",
                        "the failure notice with its reason")

    def test_shell_closed_in_the_middle_of_a_download_leaves_no_partial_file(self):
        release = threading.Event()
        self.addCleanup(release.set)
        # The server sends part of the body and then waits, so the download is under way when the window closes.
        self.env.routes.set(BROKEN_PATH, harness.Response(
            EXPORTS[0], "text/csv", headers={"Content-Disposition": 'attachment; filename="broken.csv"'},
            drop_after=1000, hold=release), host=harness.APP_HOST)
        chooser = self.start_download("f")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        harness.wait_until(lambda: self.folder(), 20, "the download to begin writing")
        self.assertEqual(self.x.windows_of(self.program.pid), [self.panel])
        self.x.close(self.panel)
        self.assertEqual(self.program.wait(15), 0, self.program.stderr()[-3000:])
        self.assertEqual(self.folder(), [], "a partial file was left behind")


class DownloadsOnAnyDisplay(harness.EnvironmentTestCase):
    """The replace question and Cancel, with the dialogs' buttons pressed through the accessibility
    service and the downloads started by the page itself, so this runs on Wayland as well."""

    @classmethod
    def setUpClass(cls):
        cls.shell = harness.binary("VELKO_SHELL")
        super().setUpClass()

    def setUp(self):
        super().setUp()
        dirs = self.env.user_dirs()
        self.downloads = os.path.join(dirs.home, "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(dirs.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.exports = 0
        self.queue = []
        self.env.routes.page(harness.PANEL_PATH, "downloads/asked.html", host=harness.APP_HOST)
        self.env.routes.set("/next-action", self.next_action, host=harness.APP_HOST)
        self.env.routes.set(EXPORT_PATH, self.export, host=harness.APP_HOST)
        self.program = self.launch([self.shell], dirs=dirs)
        self.env.reports.expect("loaded", timeout=30)

    def next_action(self, request):
        return harness.Response(self.queue.pop(0) if self.queue else "", "text/plain")

    def export(self, request):
        body = EXPORTS[min(self.exports, len(EXPORTS) - 1)]
        self.exports += 1
        return harness.Response(body, "text/csv", headers={"Content-Disposition": 'attachment; filename="report.csv"'})

    def export_once_more(self):
        self.queue.append(EXPORT_PATH)
        self.env.reports.expect("following", timeout=20)

    def first_file(self):
        with open(os.path.join(self.downloads, "report.csv"), "rb") as f:
            return f.read()

    def press(self, role, name, within=None):
        self.env.press_accessible(self.program, role, name, within)

    def shown(self, role, name):
        return any(n["role"] == role and (name is None or n["name"] == name)
                   for n in harness.accessible_nodes(self.env.accessible(self.program)))

    def test_second_export_asks_before_replacing_and_cancel_keeps_the_first_file_byte_identical(self):
        self.export_once_more()
        self.press("push button", "Save")
        harness.wait_until(lambda: os.listdir(self.downloads) == ["report.csv"], 20, "the first export to be saved")
        harness.wait_until(lambda: self.first_file() == EXPORTS[0], 20, "the first export's bytes")
        # The same name again: GTK's dialog asks before it returns an existing file's name.
        self.export_once_more()
        self.press("push button", "Save")
        self.press("push button", "Cancel", within="alert")
        harness.wait_until(lambda: not self.shown("alert", None), 20, "the replace question to close")
        self.press("push button", "Cancel")
        harness.wait_until(lambda: "cancelled in the save dialog" in self.program.stderr(), 20,
                           "the download to be cancelled")
        harness.wait_until(lambda: not self.shown("push button", "Save"), 20, "the save dialog to close")
        self.assertEqual(self.first_file(), EXPORTS[0], "the first file was changed")
        self.assertEqual(sorted(os.listdir(self.downloads)), ["report.csv"])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main()
