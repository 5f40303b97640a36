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
import time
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


def install_opener(test, dirs):
    """Registers the stand-in opener as the desktop's handler of CSV files and folders; returns the
    path of the log its calls go to (VELKO_STANDIN_LOG)."""
    record = os.path.join(test.env.root, f"opener-{test.id().rsplit('.', 1)[-1]}.log")
    opener = harness.install_program(os.path.join(test.env.root, "standins"), "opener",
                                     OPENER.format(standins=os.path.join(harness.E2E_DIR, "standins")))
    applications = os.path.join(dirs.data, "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "velko-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Opener\n"
                f"Exec={opener} %u\nMimeType=text/csv;inode/directory;\n")
    with open(os.path.join(dirs.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/csv=velko-opener.desktop\ninode/directory=velko-opener.desktop\n")
    return record


def opener_calls(record):
    """The stand-in opener's argument vectors, in the order it was started."""
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [[bytes.fromhex(a).decode() for a in json.loads(line)["argv_hex"]] for line in f if line.strip()]


def opened(calls, path):
    """How often the desktop was asked to open path (GIO passes a local file as its path or as its
    file URI, depending on the handler's entry)."""
    return sum(1 for call in calls if call in ([path], ["file://" + path]))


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
        self.record = install_opener(self, self.dirs)

        self.exports = 0
        self.export_lock = threading.Lock()
        self.env.routes.page(harness.PANEL_PATH, "downloads/panel.html", host=harness.APP_HOST,
                             substitutions={"TOKEN": TOKEN, "BLOB": json.dumps(BLOB_TEXT)})
        self.env.routes.set(EXPORT_PATH, self.export, host=harness.APP_HOST)
        self.env.routes.set("/chart.png", harness.Response(CHART, "image/png"), host=harness.APP_HOST)
        self.program, self.panel = self.launch_clicked_panel(
            [self.shell], dirs=self.dirs, extra_env={"VELKO_STANDIN_LOG": self.record})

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
        return opener_calls(self.record)

    def wait_for_opener(self, path):
        """Waits for the desktop's handler to be started on path."""
        harness.wait_until(lambda: opened(self.opener_calls(), path), 20,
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

    def serve_broken(self, body):
        """Serves body at BROKEN_PATH as broken.csv: the first 1000 bytes, then a wait until the returned
        event is set (at the latest when the test ends), then a dropped connection."""
        release = threading.Event()
        self.addCleanup(release.set)
        self.env.routes.set(BROKEN_PATH, harness.Response(
            body, "text/csv", headers={"Content-Disposition": 'attachment; filename="broken.csv"'},
            drop_after=1000, hold=release), host=harness.APP_HOST)
        return release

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
        # The second export of the same name: the dialog proposes a free name, the user types the
        # first file's name over it, and the dialog asks before it returns the name of an existing file.
        chooser = self.start_download("e")
        self.env.set_accessible_text(self.program, "report (2).csv", "report.csv")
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
        self.env.set_accessible_text(self.program, "report (2).csv", "report.csv")
        self.press(chooser, "Return")
        question = self.replace_question(chooser)
        self.press(question, "alt+r")
        self.gone(chooser, "the save dialog")
        self.wait_for_file("report.csv", EXPORTS[2])
        self.assertEqual(self.folder(), ["report.csv"])

    def test_enter_enter_on_a_second_export_keeps_the_first_file_and_saves_the_second_beside_it(self):
        self.save_first_export()
        chooser = self.start_download("e")
        self.shown_text("report (2).csv", "a free name proposed for the second export")
        self.enter_enter(chooser)
        self.gone(chooser, "the save dialog")
        self.wait_for_file("report (2).csv", EXPORTS[1])
        self.assertEqual(self.saved("report.csv"), EXPORTS[0], "the first file was changed")
        self.assertEqual(self.folder(), ["report (2).csv", "report.csv"])

    def test_enter_enter_on_a_typed_existing_name_answers_cancel_to_the_replace_question(self):
        self.save_first_export()
        chooser = self.start_download("e")
        self.env.set_accessible_text(self.program, "report (2).csv", "report.csv")
        self.enter_enter(chooser)
        # Cancel, the question's default, leaves the user in the dialog to choose again: another name.
        harness.wait_until(lambda: len(self.other_windows()) < 2, 20, "the replace question to close")
        self.assertTrue(self.stays(chooser, 2), "the save dialog closed: the question's answer was Replace")
        self.env.set_accessible_text(self.program, "report.csv", "report again.csv")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        self.wait_for_file("report again.csv", EXPORTS[1])
        self.assertEqual(self.saved("report.csv"), EXPORTS[0], "the first file was changed")
        self.assertEqual(self.folder(), ["report again.csv", "report.csv"])

    def stays(self, window, seconds):
        """Whether window is still shown after this many seconds (a dialog that took an answer closes
        within a moment)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if window not in self.other_windows():
                return False
            time.sleep(0.1)
        return True

    def enter_enter(self, chooser):
        """Enter in the save dialog, and Enter once more in whatever window then has the keyboard (the
        replace question if the dialog asks one), as a hurried user presses it."""
        self.press(chooser, "Return")
        harness.wait_until(lambda: chooser not in self.other_windows() or len(self.other_windows()) > 1, 20,
                           "the save dialog to close or to ask")
        question = [w for w in self.other_windows() if w != chooser]
        expected = question[0] if question else self.panel

        def has_keyboard():
            done = self.x.run(["xdotool", "getwindowfocus"], check=False)
            return done.stdout.strip() == str(expected)
        harness.wait_until(has_keyboard, 20, "the next window to take the keyboard")
        self.x.run(["xdotool", "key", "--clearmodifiers", "Return"])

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
        release = self.serve_broken(EXPORTS[0])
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

    def test_not_responding_notice_between_other_notices_takes_clicks_on_each_of_its_buttons(self):
        release = self.serve_broken(EXPORTS[1])
        self.save_first_export()
        chooser = self.start_download("f")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        # The page hangs for good while the second download is under way; the engine notices with the
        # next input the page does not take.
        self.press(self.panel, "h")
        self.env.reports.expect("pressed", timeout=20)
        time.sleep(1)  # the endless loop starts 50 ms after the report
        self.x.run(["xdotool", "key", "--clearmodifiers", "a"])
        hung = "The panel is not responding"
        failed = "“broken.csv” could not be saved: the connection to the server was lost"
        saved = "Saved “report.csv”"
        self.wait_for_notices([hung, saved], 40)
        # The download breaks off now, and its notice goes on top: the not-responding one is in the middle.
        release.set()
        self.wait_for_notices([failed, hung, saved], 30)
        self.click_in_notice(hung, "Wait")
        self.wait_for_notices([failed, saved], 20)
        # Still stuck: after another while the notice is back, on top.
        self.wait_for_notices([hung, failed, saved], 30)
        self.click_in_notice(failed, "Close")
        self.wait_for_notices([hung, saved], 20)
        self.click_in_notice(saved, "Open")
        self.wait_for_opener(os.path.join(self.downloads, "report.csv"))
        self.click_in_notice(hung, "Reload")
        harness.wait_until(lambda: "the shell ended it; reloading the panel" in self.program.stderr(), 30,
                           "the page to be reloaded")
        self.env.reports.expect("loaded", timeout=30)
        self.wait_for_notices([saved], 20)

    def shown_notices(self):
        """The texts of the shown notices, top to bottom, and their buttons by text."""
        shown = sorted(self.env.notices(self.program), key=lambda n: min(b["extents"][1] for b in n["buttons"]))
        return [n["texts"][0] for n in shown], {n["texts"][0]: n["buttons"] for n in shown}

    def wait_for_notices(self, texts, timeout):
        try:
            harness.wait_until(lambda: self.shown_notices()[0] == texts, timeout, f"the notices {texts}",
                               interval=0.5)
        except harness.HarnessError as exc:
            raise AssertionError(f"{exc}; shown: {self.env.notices(self.program)}") from None

    def click_in_notice(self, text, button):
        """A real click in the middle of the notice's button, where the accessibility service places it."""
        buttons = self.shown_notices()[1][text]
        box = [b["extents"] for b in buttons if b["name"] == button]
        self.assertEqual(len(box), 1, buttons)
        x, y, w, h = box[0]
        self.x.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])

    def test_shell_closed_in_the_middle_of_a_download_leaves_no_partial_file(self):
        # The server sends part of the body and then waits, so the download is under way when the window closes.
        self.serve_broken(EXPORTS[0])
        chooser = self.start_download("f")
        self.press(chooser, "Return")
        self.gone(chooser, "the save dialog")
        harness.wait_until(lambda: self.folder(), 20, "the download to begin writing")
        self.assertEqual(self.x.windows_of(self.program.pid), [self.panel])
        self.x.close(self.panel)
        self.assertEqual(self.program.wait(15), 0, self.program.stderr()[-3000:])
        self.assertEqual(self.folder(), [], "a partial file was left behind")


class PageDrivenDownloads(harness.EnvironmentTestCase):
    """Downloads the page itself starts when the test server says so, with the dialogs' buttons pressed
    through the accessibility service, so that they run on Wayland as well."""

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
        self.record = install_opener(self, dirs)
        self.exports = 0
        self.queue = []
        self.env.routes.page(harness.PANEL_PATH, "downloads/asked.html", host=harness.APP_HOST)
        self.env.routes.set("/next-action", self.next_action, host=harness.APP_HOST)
        self.env.routes.set(EXPORT_PATH, self.export, host=harness.APP_HOST)
        self.program = self.launch([self.shell], dirs=dirs, extra_env={"VELKO_STANDIN_LOG": self.record})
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
        return self.saved("report.csv")

    def saved(self, name):
        """The bytes of a file in the download folder, or None while there is none."""
        path = os.path.join(self.downloads, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def press(self, role, name, within=None):
        self.env.press_accessible(self.program, role, name, within)

    def shown(self, role, name):
        return any(n["role"] == role and (name is None or n["name"] == name)
                   for n in harness.accessible_nodes(self.env.accessible(self.program)))



class DownloadsOnAnyDisplay(PageDrivenDownloads):
    """The replace question and Cancel, and the names proposed, on either display."""

    def test_second_export_asks_before_replacing_and_cancel_keeps_the_first_file_byte_identical(self):
        self.export_once_more()
        self.press("push button", "Save")
        harness.wait_until(lambda: os.listdir(self.downloads) == ["report.csv"], 20, "the first export to be saved")
        harness.wait_until(lambda: self.first_file() == EXPORTS[0], 20, "the first export's bytes")
        # The same name again, typed over the free name the dialog proposes: the dialog asks before
        # it returns an existing file's name.
        self.export_once_more()
        self.env.set_accessible_text(self.program, "report (2).csv", "report.csv")
        self.press("push button", "Save")
        self.press("push button", "Cancel", within="alert")
        harness.wait_until(lambda: not self.shown("alert", None), 20, "the replace question to close")
        self.press("push button", "Cancel")
        harness.wait_until(lambda: "cancelled in the save dialog" in self.program.stderr(), 20,
                           "the download to be cancelled")
        harness.wait_until(lambda: not self.shown("push button", "Save"), 20, "the save dialog to close")
        self.assertEqual(self.first_file(), EXPORTS[0], "the first file was changed")
        self.assertEqual(sorted(os.listdir(self.downloads)), ["report.csv"])

    def test_two_exports_of_a_name_at_once_are_proposed_different_names(self):
        self.queue.extend([EXPORT_PATH, EXPORT_PATH])
        self.env.reports.expect("following", timeout=20)
        self.env.reports.expect("following", timeout=20)
        # The first dialog's name is taken while it is open, though no file has it yet.
        names = {"report.csv", "report (2).csv"}

        def proposed():
            return names <= {n["text"] for n in harness.accessible_nodes(self.env.accessible(self.program))
                             if n["role"] == "text" and n["showing"]}
        harness.wait_until(proposed, 20, f"both save dialogs to propose {sorted(names)}", interval=0.3)
        self.press("push button", "Save")
        harness.wait_until(lambda: len(os.listdir(self.downloads)) == 1, 20, "the first export to be saved")
        self.press("push button", "Save")
        harness.wait_until(lambda: sorted(os.listdir(self.downloads)) == sorted(names), 20,
                           f"both exports to be saved (folder: {sorted(os.listdir(self.downloads))})")
        harness.wait_until(lambda: sorted(self.saved(n) for n in names) == sorted(EXPORTS[:2]), 20,
                           "each export's bytes in its own file")


class StackedNotices(PageDrivenDownloads):
    """Three notices at once over the page's bottom edge, each button pressed: on X11 by a real click at the
    place the accessibility service says the button is, on Wayland through the service itself."""

    NAMES = ["report.csv", "report (2).csv", "report (3).csv"]

    def saved_notices(self):
        return {n["texts"][0]: n for n in self.env.notices(self.program) if n["texts"]}

    def press_in_notice(self, file_name, button):
        text = f"Saved “{file_name}”"
        if self.x is None:
            self.env.press_in_notice(self.program, text, button)
            return
        # Looked up again each time: a notice that goes moves the ones above it down.
        shown = self.saved_notices()
        self.assertIn(text, shown, f"the notice of {file_name} is not shown")
        box = [b["extents"] for b in shown[text]["buttons"] if b["name"] == button]
        self.assertEqual(len(box), 1, shown[text])
        x, y, w, h = box[0]
        self.x.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])

    def test_every_button_of_three_stacked_notices_works(self):
        for n, name in enumerate(self.NAMES):
            self.export_once_more()
            # Each export of the same name is proposed a free name of its own.
            self.press("push button", "Save")
            harness.wait_until(lambda: self.saved(name) == EXPORTS[n], 20,
                               f"{name} to be saved (folder: {sorted(os.listdir(self.downloads))})")
        texts = [f"Saved “{name}”" for name in self.NAMES]
        harness.wait_until(lambda: sorted(self.saved_notices()) == sorted(texts), 20, "three notices")
        if self.x is not None:
            # Stacked: one above the other, the newest on top.
            tops = [self.saved_notices()[t]["buttons"][0]["extents"][1] for t in texts]
            self.assertEqual(tops, sorted(tops, reverse=True), "the notices overlap or are out of order")

        # The bottom notice first, where a click that misses would land on the notice above.
        for name in self.NAMES:
            path = os.path.join(self.downloads, name)
            for button, opens in (("Open", path), ("Show in Folder", self.downloads)):
                with self.subTest(notice=name, button=button):
                    before = opened(opener_calls(self.record), opens)
                    self.press_in_notice(name, button)
                    harness.wait_until(lambda: opened(opener_calls(self.record), opens) > before, 20,
                                       f"{button} of the notice of {name} to open {opens}")
        left = list(texts)
        for name in self.NAMES:
            with self.subTest(notice=name, button="Close"):
                self.press_in_notice(name, "Close")
                left.remove(f"Saved “{name}”")
                harness.wait_until(lambda: sorted(self.saved_notices()) == sorted(left), 20,
                                   f"only the notice of {name} to go")
        self.assertEqual(self.env.notices(self.program), [])


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main()
