"""Runs the real shell against the demo panel (demo/index.html).

The shell is built for the test platform (domain velko.test, app host
app.velko.test), so it loads https://app.velko.test/app/workspace-admin?standalone=1.
This runner gives it that host through the end-to-end test environment of
tests/e2e/harness.py: private mount and network namespaces, where the host
name points at a local HTTPS server with a certificate of a throw-away CA that
the system trusts inside the namespaces only. The server answers the panel
address with the demo page.

usage: run_demo.py [--shell PATH]                    show the shell on this desktop until its window is closed
       run_demo.py [--shell PATH] --screenshot PATH  run it on a private X display, press Speak and
                                                     Download update, and save a PNG of the window

The screenshot mode uses the stand-in speech client of tests/e2e/standins, so
nothing is spoken and no speech service is started on the private display.
"""

import argparse
import os
import subprocess
import sys
import time

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(DEMO_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

PAGE = os.path.join(DEMO_DIR, "index.html")
DEFAULT_SHELL = os.path.join(ROOT, "build-test", "src", "main", "velko-workspace-admin")
STANDINS = os.path.join(harness.E2E_DIR, "standins")
# The address flag that makes the page report what it shows to /report.
REPORT_FLAG = "demo-report=1"
SCREENSHOT_WIDTH = 1280


def serve_demo(env, report=False):
    """Answers the panel address with the demo page; with report, first redirects to the reporting address."""
    with open(PAGE, encoding="utf-8") as f:
        page = harness.Response(f.read())

    def route(request):
        if report and REPORT_FLAG not in request.query.split("&"):
            query = f"{request.query}&{REPORT_FLAG}" if request.query else REPORT_FLAG
            return harness.Response("", status=302, headers={"Location": f"{harness.PANEL_PATH}?{query}"})
        return page
    env.routes.set(harness.PANEL_PATH, route, host=harness.APP_HOST)


def layout(env, window, timeout=30):
    """The page's latest layout report whose viewport has the window's client size.

    The window is maximised, or restored, around the time the page loads, so
    earlier reports may describe a size the window no longer has.
    """
    latest = None
    deadline = time.monotonic() + timeout
    while True:
        try:
            latest = env.reports.expect("demo-layout", timeout=0.5)["data"]
            continue
        except harness.HarnessError:
            pass
        size = env.x.size(window)
        if latest is not None and tuple(latest["viewport"]) == tuple(size):
            return latest
        if time.monotonic() >= deadline:
            raise harness.HarnessError(f"no layout report of the page for the window size {size} within"
                                       f" {timeout}s (last: {latest})")


def click(env, window, rect):
    """Clicks the middle of a rectangle of the page, given in the window's own coordinates."""
    x = int(rect["x"] + rect["width"] / 2)
    y = int(rect["y"] + rect["height"] / 2)
    env.x.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])


def show_on_desktop(shell):
    with harness.Environment(session_display=True) as env:
        serve_demo(env)
        program = env.launch([shell], name="shell")
        harness.log("the demo panel is open; close its window to end the demo")
        try:
            rc = program.wait(None)
        except KeyboardInterrupt:
            harness.log("interrupted; closing the shell")
            return 130
        if rc != 0:
            harness.log(f"the shell ended with status {rc}; its errors:\n{program.stderr()[-3000:]}")
        return 0 if rc == 0 else 1


def screenshot(shell, path):
    with harness.Environment() as env:
        serve_demo(env, report=True)
        search_path = STANDINS + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        program = env.launch([shell], name="shell", extra_env={
            "PATH": search_path, "VELKO_STANDIN_LOG": os.path.join(env.root, "standins.log")})
        try:
            window = env.x.find_window(program.pid)
            # Restored, the window has its natural size of 1280 x 800.
            harness.wait_until(lambda: env.x.is_maximized(window), 20, "the window to be maximised")
            env.x.unmaximize(window)
            buttons = layout(env, window)["buttons"]
            env.reports.expect("demo-speech", timeout=20)
            click(env, window, buttons["speak"])
            env.reports.expect("demo-spoke", timeout=20)
            click(env, window, buttons["update"])
            done = env.reports.expect("demo-update", timeout=120)["data"]
            if done.get("outcome") != "done":
                raise harness.HarnessError(f"the update did not go through: {done}")
            # The bar's width is animated for a moment after the last event.
            time.sleep(0.5)
            raw = os.path.join(env.root, "window.png")
            env.x.screenshot(window, raw)
        except harness.HarnessError:
            harness.log(f"shell errors:\n{program.stderr()[-3000:]}")
            raise
        width = int(env.x.run(["identify", "-format", "%w", raw]).stdout)
        convert = ["convert", raw, "-strip"]
        if width > SCREENSHOT_WIDTH:
            convert += ["-resize", f"{SCREENSHOT_WIDTH}x"]
        subprocess.run(convert + [path], check=True, timeout=60)
        harness.log(f"wrote {path}")
        return 0


def main():
    parser = argparse.ArgumentParser(description="Runs the shell against the demo panel.")
    parser.add_argument("--shell", default=DEFAULT_SHELL, help="the shell binary, built for velko.test")
    parser.add_argument("--screenshot", metavar="PATH", help="save a PNG of the window instead of showing it")
    args = parser.parse_args()
    shell = os.path.abspath(args.shell)
    if not os.access(shell, os.X_OK):
        sys.exit(f"run_demo: no shell binary at {shell}; build it first (scripts/demo.sh does)")
    if args.screenshot is None and not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        sys.exit("run_demo: neither DISPLAY nor WAYLAND_DISPLAY is set; the demo needs a desktop session"
                 " (or use --screenshot PATH)")
    harness.enter_namespaces(private_tmp=False)
    if args.screenshot is not None:
        return screenshot(shell, os.path.abspath(args.screenshot))
    return show_on_desktop(shell)


if __name__ == "__main__":
    sys.exit(main())
