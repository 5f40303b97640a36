"""The Debian package, from the tested build tree to a window of the installed program.

CPack builds the .deb from the build tree the other tests use (built for the
domain velko.test). Debian's own tools judge it: lintian, desktop-file-validate
and appstreamcli. Then it is installed the way a user installs it, with
`apt-get install ./<file>.deb`, into a throwaway copy of the system: /usr, /etc
and /var are overlaid with empty in-memory layers inside this test's private
mount namespace, so apt, dpkg and their triggers (icon cache, desktop database,
manual pages) run for real and nothing of it outlives the test. The installed
program is started from /usr/bin and through its desktop entry, and must open
its window, with the title, class and icon the desktop matches it by.

The install half needs real root (overlays of /usr cannot be made in a user
namespace); elsewhere it is skipped, the package checks still run.
"""

import fnmatch
import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness

IDENTIFIER = "io.velko.desktop.workspace-admin"
DEB_NAME = "velko-workspace-admin"
SUMMARY = "Velko desktop standalone — workspace-admin"
INSTALLED_BINARY = "/usr/bin/velko-workspace-admin"

# Every file the package installs; folders are implied.


def _cached_libdir():
    """The build's library folder under the prefix (lib, or lib/<multiarch> for a /usr prefix)."""
    cache = os.path.join(os.environ.get("VELKO_BUILD_DIR", ""), "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8") as f:
            for line in f:
                if line.startswith("CMAKE_INSTALL_LIBDIR:"):
                    return line.split("=", 1)[1].strip()
    return "lib"


MODULE = f"usr/{_cached_libdir()}/velko-workspace-admin/web-extensions/libvelko_web_extension.so"
CATALOGUE = "usr/share/locale/fa/LC_MESSAGES/velko-workspace-admin.mo"
EXPECTED_FILES = {
    "usr/bin/velko-workspace-admin",
    # The web-process module, in the program's private library folder.
    MODULE,
    f"usr/share/applications/{IDENTIFIER}.desktop",
    f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
    f"usr/share/icons/hicolor/32x32/apps/{IDENTIFIER}.png",
    f"usr/share/icons/hicolor/128x128/apps/{IDENTIFIER}.png",
    f"usr/share/icons/hicolor/128x128@2/apps/{IDENTIFIER}.png",
    f"usr/share/icons/hicolor/512x512/apps/{IDENTIFIER}.png",
    "usr/share/man/man1/velko-workspace-admin.1.gz",
    f"usr/share/doc/{DEB_NAME}/copyright",
    f"usr/share/doc/{DEB_NAME}/changelog.gz",
    # The Persian catalogue of the shell's texts, where the installed program looks beside itself.
    CATALOGUE,
}

_package = {}


def run(argv, timeout=120, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)


def built_package():
    """The .deb made by CPack from the test build tree, once per run of this file."""
    if "path" not in _package:
        build_dir = os.environ.get("VELKO_BUILD_DIR")
        if not build_dir or not os.path.exists(os.path.join(build_dir, "CPackConfig.cmake")):
            raise harness.HarnessError("VELKO_BUILD_DIR must name a configured build tree (CTest sets it)")
        out = tempfile.mkdtemp(prefix="velko-package-")
        done = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
                   timeout=280)
        if done.returncode != 0:
            raise harness.HarnessError(f"cpack failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}")
        debs = glob.glob(os.path.join(out, "*.deb"))
        if len(debs) != 1:
            raise harness.HarnessError(f"cpack made {debs}, expected one .deb")
        tree = os.path.join(out, "tree")
        subprocess.run(["dpkg-deb", "-x", debs[0], tree], check=True, timeout=60)
        _package.update(path=debs[0], tree=tree)
    return _package["path"], _package["tree"]


def png_size(path):
    with open(path, "rb") as image:
        header = image.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb, cls.tree = built_package()

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.rstrip("\n")

    def test_control_fields_name_the_package_its_maker_and_what_it_needs(self):
        self.assertEqual(os.path.basename(self.deb), f"{DEB_NAME}_1.0.0_{run(['dpkg', '--print-architecture']).stdout.strip()}.deb")
        self.assertEqual(self.field("Package"), DEB_NAME)
        self.assertEqual(self.field("Version"), "1.0.0")
        self.assertRegex(self.field("Maintainer"), r"^Velko <[^<>@\s]+@[^<>@\s]+>$")
        self.assertEqual(self.field("Description").split("\n")[0], SUMMARY)
        # Computed from the program's libraries, not written by hand.
        depends = self.field("Depends")
        for library in (r"libwebkit2gtk-4\.1-0", r"libgtk-3-0", r"libc6", r"libbrotli1", r"libicu\d+"):
            self.assertRegex(depends, rf"(^|, ){library}( |,|$)")
        # The web view's sandbox cannot start without its two helpers.
        if os.environ.get("VELKO_E2E_WEB_SANDBOX", "1") == "1":
            for helper in ("bubblewrap", "xdg-dbus-proxy"):
                self.assertRegex(depends, rf"(^|, ){helper}( |,|$)")
        # Host names go through ICU's UTS #46, as in the web view, not through libidn2.
        self.assertNotRegex(depends, r"(^|, )libidn2")
        recommends = [r.strip() for r in self.field("Recommends").split(",")]
        self.assertIn("speech-dispatcher", recommends)
        self.assertNotIn("speech-dispatcher", depends)

    def test_package_holds_exactly_the_files_of_a_standard_install(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        files = {line.split()[-1].lstrip("./") for line in listing if not line.startswith("d")}
        self.assertEqual(files, EXPECTED_FILES)
        modes = {line.split()[-1].lstrip("./"): line.split()[0] for line in listing}
        self.assertEqual(modes["usr/bin/velko-workspace-admin"], "-rwxr-xr-x")
        self.assertEqual(modes[MODULE], "-rw-r--r--")
        self.assertEqual(modes[f"usr/share/applications/{IDENTIFIER}.desktop"], "-rw-r--r--")

    def test_persian_catalogue_is_the_one_compiled_from_the_repository(self):
        # The shipped catalogue is po/fa.po as msgfmt compiles it, byte for
        # byte, and gettext reads it as Persian.
        shipped = os.path.join(self.tree, CATALOGUE)
        source = os.path.join(harness.E2E_DIR, "..", "..", "po", "fa.po")
        compiled = subprocess.run(["msgfmt", "--check", "-o", "-", source], capture_output=True, timeout=60,
                                  check=True).stdout
        with open(shipped, "rb") as f:
            self.assertEqual(f.read(), compiled)
        self.assertIn('"Language: fa\\n"', run(["msgunfmt", shipped]).stdout)
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        modes = {line.split()[-1].lstrip("./"): line.split()[0] for line in listing}
        self.assertEqual(modes[CATALOGUE], "-rw-r--r--")

    def test_each_icon_has_the_pixel_size_its_theme_folder_names(self):
        for path in glob.glob(os.path.join(self.tree, "usr/share/icons/hicolor/*/apps/*.png")):
            folder = path.split(os.sep)[-3]
            match = re.fullmatch(r"(\d+)x(\d+)(?:@(\d+))?", folder)
            self.assertIsNotNone(match, folder)
            scale = int(match.group(3) or 1)
            self.assertEqual(png_size(path), (int(match.group(1)) * scale, int(match.group(2)) * scale), folder)

    def test_desktop_entry_names_the_installed_program_icon_and_window_class(self):
        entry = harness.desktop_entry(os.path.join(self.tree, f"usr/share/applications/{IDENTIFIER}.desktop"))
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Velko-workspace-admin")
        self.assertEqual(entry["Name[fa]"], harness.WINDOW_TITLE)
        self.assertEqual(entry["Icon"], IDENTIFIER)
        self.assertEqual(entry["StartupWMClass"], IDENTIFIER)
        program = entry["Exec"].split()[0]
        self.assertTrue(os.access(os.path.join(self.tree, "usr/bin", program), os.X_OK), entry["Exec"])

    def test_metainfo_launches_the_desktop_entry_and_carries_the_release(self):
        root = ElementTree.parse(os.path.join(self.tree, f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml")).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), IDENTIFIER)
        self.assertEqual(root.findtext("name"), "Velko-workspace-admin")
        self.assertEqual(root.findtext("summary"), SUMMARY)
        self.assertEqual(root.find("launchable").text, f"{IDENTIFIER}.desktop")
        self.assertEqual([r.get("version") for r in root.iter("release")], ["1.0.0"])

    def test_debian_tools_find_nothing_to_complain_about(self):
        entry = os.path.join(self.tree, f"usr/share/applications/{IDENTIFIER}.desktop")
        metainfo = os.path.join(self.tree, f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml")
        checks = [
            ["desktop-file-validate", entry],
            # A hyphen in the component id is reported as information only; the
            # identifier is fixed and names the desktop entry.
            ["appstreamcli", "validate", "--no-net", "--explain", metainfo],
            ["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb],
        ]
        for argv in checks:
            with self.subTest(tool=argv[0]):
                done = run(argv, timeout=280)
                report = done.stdout + done.stderr
                self.assertEqual(done.returncode, 0, report)
                self.assertNotRegex(report, r"(?m)^[EW]: ", report)
                if argv[0] == "desktop-file-validate":
                    self.assertEqual(done.stdout.strip(), "", report)


def dpkg_excludes(path):
    """Whether this machine's dpkg drops the path on install (minimal images drop manual pages)."""
    excluded = False
    for config in glob.glob("/etc/dpkg/dpkg.cfg.d/*"):
        with open(config, errors="replace") as lines:
            for line in lines:
                kind, _, pattern = line.strip().partition("=")
                if kind in ("path-exclude", "path-include") and fnmatch.fnmatch(path, pattern):
                    excluded = kind == "path-exclude"
    return excluded


def in_initial_user_namespace():
    with open("/proc/self/uid_map") as uid_map:
        return uid_map.read().split() == ["0", "0", "4294967295"]


class InstalledProgram(harness.EnvironmentTestCase):
    """apt-get installs the package into overlays of /usr, /etc and /var, then the program runs from there."""

    @classmethod
    def setUpClass(cls):
        if not in_initial_user_namespace():
            raise unittest.SkipTest("installing into overlays of /usr needs real root")
        deb, _ = built_package()
        layers = tempfile.mkdtemp(prefix="velko-overlay-")
        subprocess.run(["mount", "-t", "tmpfs", "velko-overlay", layers], check=True)
        for folder in ("/usr", "/etc", "/var"):
            name = folder.strip("/")
            upper, work = os.path.join(layers, name, "upper"), os.path.join(layers, name, "work")
            os.makedirs(upper)
            os.makedirs(work)
            subprocess.run(["mount", "-t", "overlay", f"velko-{name}", "-o",
                            f"lowerdir={folder},upperdir={upper},workdir={work}", folder], check=True)
        if os.path.exists(INSTALLED_BINARY):
            raise harness.HarnessError(f"{INSTALLED_BINARY} exists before the install; the check would prove nothing")
        # The way the README tells a user to install it: a path starting with ./
        done = run(["apt-get", "install", "-y", f"./{os.path.basename(deb)}"],
                   cwd=os.path.dirname(deb), timeout=280,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        cls.apt_output = done.stdout + done.stderr
        if done.returncode != 0:
            raise harness.HarnessError(f"apt-get install failed:\n{cls.apt_output[-4000:]}")
        super().setUpClass()

    def serve_probe(self):
        self.env.routes.page(harness.PANEL_PATH, "probe.html", host=harness.APP_HOST,
                             substitutions={"KIND": "loaded", "THEN": "", "BODY": ""})

    def windows_of_class(self):
        return [w for w, _ in self.env.x.client_windows() if self.env.x.wm_class(w) == (IDENTIFIER, IDENTIFIER)]

    def test_apt_installed_every_file_and_dpkg_knows_the_package(self):
        status = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", DEB_NAME]).stdout
        self.assertEqual(status, "install ok installed 1.0.0")
        listed = set(run(["dpkg", "-L", DEB_NAME]).stdout.split())
        for path in EXPECTED_FILES:
            if dpkg_excludes("/" + path):
                continue
            self.assertIn("/" + path, listed)
            self.assertTrue(os.path.exists("/" + path), path)
        man_page = "/usr/share/man/man1/velko-workspace-admin.1.gz"
        if not dpkg_excludes(man_page):
            # The manual page is found where man looks.
            self.assertEqual(run(["man", "-w", "velko-workspace-admin"]).stdout.strip(), man_page)

    def test_icon_theme_cache_was_rebuilt_with_the_icon(self):
        # dpkg's trigger reran gtk-update-icon-cache, so toolkits find the icon
        # without scanning the folders.
        cache = "/usr/share/icons/hicolor/icon-theme.cache"
        if not shutil.which("gtk-update-icon-cache"):
            self.skipTest("no gtk-update-icon-cache on this machine")
        with open(cache, "rb") as data:
            self.assertIn(IDENTIFIER.encode(), data.read())

    def test_installed_program_opens_the_panel_window_with_title_class_and_icon(self):
        self.serve_probe()
        program = self.launch([INSTALLED_BINARY])
        self.env.reports.expect("loaded", timeout=30)
        window = self.env.x.find_window(program.pid)
        self.assertEqual(self.env.x.title(window), harness.WINDOW_TITLE)
        self.assertEqual(self.env.x.wm_class(window), (IDENTIFIER, IDENTIFIER))
        icons = harness.wait_until(lambda: self.env.x.icons(window), 15, "a _NET_WM_ICON on the window")
        self.assertEqual([(w, h) for w, h, _ in icons], [(32, 32)])
        self.env.x.close(window)
        self.assertEqual(program.wait(30), 0, program.stderr()[-3000:])

    def test_installed_program_speaks_persian_from_the_installed_catalogue(self):
        # The build tree's catalogue folder is also compiled into this test
        # build, so the debug line names the folder the texts really came from.
        self.serve_probe()
        program = self.launch([INSTALLED_BINARY], extra_env={"LANG": "fa_IR.UTF-8", "G_MESSAGES_DEBUG": "all"})
        self.env.reports.expect("loaded", timeout=30)
        # GLib writes debug lines to standard output.
        try:
            harness.wait_until(lambda: "texts in language fa from /usr/share/locale" in program.stdout(), 15,
                               "the program to take its texts from /usr/share/locale")
        except harness.HarnessError as exc:
            lines = [line for line in program.stdout().splitlines() if "texts in language" in line]
            raise AssertionError(f"{exc}: {lines}") from None
        window = self.env.x.find_window(program.pid)
        self.assertEqual(self.env.x.title(window), harness.WINDOW_TITLE)
        if os.environ.get("VELKO_E2E_WEB_SANDBOX", "1") != "1":
            return
        # With the sandbox's helper gone the window shows its message, in Persian.
        program.kill()
        subprocess.run(["mount", "--bind", "/dev/null", "/usr/bin/bwrap"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/usr/bin/bwrap"], check=False)
        program = self.launch([INSTALLED_BINARY], extra_env={"LANG": "fa_IR.UTF-8"})
        heading = "این پنجره نمی‌تواند پنل را نشان دهد"
        harness.wait_until(lambda: any(heading in (n["text"] or "") for n in
                                       harness.accessible_nodes(self.env.accessible(program))),
                           20, "the sandbox message in Persian", interval=0.3)

    def test_desktop_entry_is_found_by_its_id_and_starts_the_program(self):
        # gtk-launch looks the id up among the desktop's applications, as a
        # launcher does, and runs its Exec line.
        self.serve_probe()
        launcher = self.launch(["gtk-launch", IDENTIFIER])
        self.assertEqual(launcher.wait(30), 0, launcher.stderr()[-3000:])
        windows = harness.wait_until(self.windows_of_class, 30, "a window of the program started from its entry")
        self.env.reports.expect("loaded", timeout=30)
        self.assertEqual(self.env.x.title(windows[0]), harness.WINDOW_TITLE)
        self.env.x.close(windows[0])
        harness.wait_until(lambda: not self.windows_of_class(), 30, "the window to close")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main()
