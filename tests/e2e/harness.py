"""Isolated desktop and network environment for driving the real shell binary.

A test script calls enter_namespaces() before anything else; the script then
re-executes itself inside fresh mount and network namespaces, where this module
owns the loopback interface, /etc/hosts, /etc/resolv.conf, the system CA
bundle and an empty /tmp of the run's own. Environment then starts an HTTPS server (port 443) and a plain HTTP
server (port 80) for the test host names, a private Xvfb with openbox (or,
with VELKO_E2E_BACKEND=wayland, a private headless Weston; with
session_display=True, the caller's own desktop instead), and launches
programs with temporary HOME and XDG folders. Every wait is bounded,
so a hang fails with a message that says what was awaited.

Only the Python standard library is used.

A test file looks like this:

    import harness

    class Panel(harness.EnvironmentTestCase):   # one Environment per class, reset per test
        def test_x(self):
            self.env.routes.page(harness.PANEL_PATH, "probe.html", host=harness.APP_HOST,
                                 substitutions={"KIND": "loaded", "THEN": "", "BODY": ""})
            shell = self.launch([harness.binary("VELKO_SHELL")])   # killed when the test ends
            report = self.env.reports.expect("loaded", timeout=30)   # {"host", "data", ...}
            window = self.env.x.find_window(shell.pid)
            self.env.x.close(window); self.assertEqual(shell.wait(30), 0)

    if __name__ == "__main__":
        harness.enter_namespaces()
        unittest.main()

Under Wayland, env.x is None and env.wayland shows what the compositor saw
(screenshots, the titles and app ids of the windows); a test that needs the X
tools is marked @harness.x11_only("why"). `env.screen` answers the questions
both backends can (a window of a program, its title and app id, a screenshot).

Pages report with `fetch('/report', {method: 'POST', body: JSON.stringify({kind: ...})})`
to their own origin (REPORT_SCRIPT defines velkoReport for inline pages).
"""

import contextlib
import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

E2E_DIR = os.path.dirname(os.path.abspath(__file__))
PAGES_DIR = os.path.join(E2E_DIR, "pages")

# The domain and hosts the shell under test is built for
# (-DVELKO_PLATFORM_DOMAIN=velko.test -DVELKO_APP_HOST=app.velko.test).
PLATFORM_DOMAIN = "velko.test"
APP_HOST = "app.velko.test"
DEEP_HOST = "deep.sub.velko.test"
BARE_HOST = "velko.test"
LOOKALIKE_HOST = "evilvelko.test"
OTHER_HOST = "other.example.test"
UNTRUSTED_HOST = "untrusted.velko.test"
TRUSTED_CERT_HOSTS = [APP_HOST, DEEP_HOST, BARE_HOST, LOOKALIKE_HOST, OTHER_HOST]
ALL_HOSTS = TRUSTED_CERT_HOSTS + [UNTRUSTED_HOST]
PANEL_PATH = "/app/workspace-admin"
PANEL_URL = f"https://{APP_HOST}{PANEL_PATH}?standalone=1"

WINDOW_TITLE = "میزِ فرمانِ مدیریتِ فضایِ کاری"

# What a program shown on the caller's own desktop takes over from the
# caller's environment (Environment(session_display=True)).
SESSION_DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "GDK_BACKEND", "GDK_SCALE", "GDK_DPI_SCALE", "PULSE_SERVER")

SKIP_EXIT_CODE = 77

# Which display server a test run's programs are shown on: "x11" (Xvfb and
# openbox, the default) or "wayland" (headless Weston). CTest runs the files
# that work on both a second time with "wayland".
BACKEND_VARIABLE = "VELKO_E2E_BACKEND"


def backend():
    value = os.environ.get(BACKEND_VARIABLE) or "x11"
    if value not in ("x11", "wayland"):
        raise HarnessError(f"{BACKEND_VARIABLE}={value!r}: expected x11 or wayland")
    return value


def x11_only(reason):
    """Marks a test or class that needs the X tools (window manager queries, input injection)."""
    return unittest.skipIf(backend() == "wayland", f"needs X11: {reason}")
_INSIDE_MARK = "VELKO_E2E_INSIDE_NAMESPACES"
# The mark's value between the re-execution and the end of enter_namespaces().
_ENTERING = "entering"
# A handle on the machine's /tmp once this process covered it with a tmpfs of
# its own (_private_tmp), else None.
_machine_tmp = None
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class HarnessError(AssertionError):
    """A bounded wait ran out or a set-up step failed; the text says which."""


def log(message):
    print(f"[e2e] {message}", file=sys.stderr, flush=True)


def _run(argv, timeout=30, check=True, **kwargs):
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as exc:
        raise HarnessError(f"{argv[0]} did not finish within {timeout}s: {argv}") from exc
    if check and done.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def _tail(path, limit=2000):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-limit:] or "(empty)"
    except OSError as exc:
        return f"(unreadable: {exc})"


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns a truthy value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def _process_stats():
    """(pid, command name, the stat fields after the name) of every process in /proc.

    The name sits in parentheses and may itself hold spaces or parentheses, so
    the fields are split only after its last closing parenthesis. Processes
    that end while the list is read are left out.
    """
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def session_processes(sid):
    """[(pid, command name)] of the live processes whose session id is sid."""
    # fields[0] is the state, fields[3] the session id.
    return [(pid, name) for pid, name, fields in _process_stats() if int(fields[3]) == sid and fields[0] != "Z"]


def descendants(pid):
    """[(pid, command name)] of every live process below pid, found through the parent links in /proc."""
    # fields[1] is the parent's pid.
    children = {}
    for child, name, fields in _process_stats():
        children.setdefault(int(fields[1]), []).append((child, name))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            found.append((child, name))
            todo.append(child)
    return found


def kill_session(sid, timeout=5):
    """Kills, one by one by pid, every process of a session this harness created."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        members = session_processes(sid)
        if not members:
            return
        for pid, _ in members:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.kill(pid, sig)
        deadline = time.monotonic() + timeout
        while session_processes(sid) and time.monotonic() < deadline:
            time.sleep(0.05)


# --------------------------------------------------------------------------- namespaces


def _private_tmp():
    """Mounts an empty tmpfs on /tmp in this run's mount namespace.

    Everything the run starts (displays, buses, the shell and its web
    processes, the harness's own folders) shares it, and nothing a run or a
    desktop left in the machine's /tmp can stand in for a step the harness
    forgot, as on a machine where no X server has ever run. TMPDIR is
    dropped, so that temporary files of the run land there too. A checkout or
    build tree that lies in /tmp itself is bound back into the new one, from
    a handle on the old /tmp taken before it is covered; the handle is kept
    for copying kept run folders out (Environment.stop).
    """
    global _machine_tmp
    outer = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    _run(["mount", "-t", "tmpfs", "-o", "mode=1777", "velko-e2e-tmp", "/tmp"])
    trees = [os.path.dirname(os.path.dirname(E2E_DIR)), os.environ.get("VELKO_BUILD_DIR")]
    for tree in sorted({os.path.realpath(t) for t in trees if t}):
        inside = os.path.relpath(tree, "/tmp")
        if inside == "." or inside.startswith(".."):
            continue
        os.makedirs(tree, exist_ok=True)
        # Canonicalising the source would resolve it in the new /tmp.
        _run(["mount", "--no-canonicalize", "--bind", f"/proc/self/fd/{outer}/{inside}", tree],
             pass_fds=(outer,))
    _machine_tmp = outer
    os.environ.pop("TMPDIR", None)
    tempfile.tempdir = None


def _unshare_prefix():
    if os.geteuid() == 0:
        return ["unshare", "-m", "-n", "--propagation", "private"]
    return ["unshare", "-r", "-m", "-n", "--propagation", "private"]


def enter_namespaces(private_tmp=True):
    """Re-executes the running script inside new mount and network namespaces.

    Returns only when already inside. When this machine cannot create the
    namespaces at all, the process exits with SKIP_EXIT_CODE so that CTest
    reports a skip; every other set-up failure is a failure.

    private_tmp: give the run an empty /tmp of its own (see _private_tmp);
    off only for the demo and the benchmarks, which write where their caller
    says and show programs on the caller's desktop.
    """
    state = os.environ.get(_INSIDE_MARK)
    if state == "1":
        return
    if state == _ENTERING:
        if private_tmp:
            _private_tmp()
        os.environ[_INSIDE_MARK] = "1"
        return
    prefix = _unshare_prefix()
    if shutil.which("unshare") is None:
        print("SKIP: unshare is not installed; namespaces cannot be made", file=sys.stderr)
        sys.exit(SKIP_EXIT_CODE)
    probe = subprocess.run(prefix + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"SKIP: this machine cannot create mount+network namespaces: {probe.stderr.strip()}",
              file=sys.stderr)
        sys.exit(SKIP_EXIT_CODE)
    env = dict(os.environ)
    env[_INSIDE_MARK] = _ENTERING
    argv = prefix + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    os.execvpe(argv[0], argv, env)


# --------------------------------------------------------------------------- certificates


class Certificates:
    """A trusted test CA with a leaf for every test host, and an untrusted CA for one more."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.pem")
        self.leaf_cert = os.path.join(folder, "leaf.pem")
        self.leaf_key = os.path.join(folder, "leaf.key")
        self.untrusted_cert = os.path.join(folder, "untrusted-leaf.pem")
        self.untrusted_key = os.path.join(folder, "untrusted-leaf.key")
        self.bundle = os.path.join(folder, "ca-certificates.crt")
        self._make()

    def _ca(self, name, subject):
        key = os.path.join(self.folder, f"{name}.key")
        pem = os.path.join(self.folder, f"{name}.pem")
        _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
              "-days", "2", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        return key, pem

    def _leaf(self, ca_key, ca_pem, hosts, cert, key):
        csr = cert + ".csr"
        ext = cert + ".ext"
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
        _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
              "-subj", f"/CN={hosts[0]}"])
        _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
              "-out", cert, "-days", "2", "-extfile", ext])

    def _make(self):
        ca_key, ca_pem = self._ca("ca", "/CN=Velko e2e test CA")
        os.replace(ca_pem, self.ca)
        self._leaf(ca_key, self.ca, TRUSTED_CERT_HOSTS, self.leaf_cert, self.leaf_key)
        bad_key, bad_pem = self._ca("untrusted-ca", "/CN=Velko e2e untrusted CA")
        self._leaf(bad_key, bad_pem, [UNTRUSTED_HOST], self.untrusted_cert, self.untrusted_key)
        with open(self.bundle, "wb") as out:
            with open(SYSTEM_BUNDLE, "rb") as system:
                out.write(system.read())
            out.write(b"\n")
            with open(self.ca, "rb") as ca:
                out.write(ca.read())


# --------------------------------------------------------------------------- web servers


class Response:
    """One answer of the test web server."""

    def __init__(self, body=b"", content_type="text/html; charset=utf-8", status=200, headers=None,
                 drop_after=None, hold=None):
        """drop_after: send only that many bytes of the announced body, then (once the threading.Event
        hold is set, 30 s at most) drop the connection, as a server that breaks down mid-body does."""
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.status = status
        self.headers = dict(headers or {})
        self.drop_after = drop_after
        self.hold = hold


class Request:
    """What a handler sees of one request; also kept in the server's request log."""

    def __init__(self, scheme, host, method, path, query, headers, body):
        self.scheme = scheme
        self.host = host
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body

    def __repr__(self):
        return f"{self.method} {self.scheme}://{self.host}{self.path}"


class Reports:
    """Reports the pages POST to /report, kept in arrival order for bounded waits."""

    def __init__(self):
        self._items = []
        self._cond = threading.Condition()

    def add(self, report):
        with self._cond:
            self._items.append(report)
            self._cond.notify_all()

    def clear(self):
        with self._cond:
            self._items.clear()

    def all(self):
        with self._cond:
            return list(self._items)

    def _take(self, match):
        for i, item in enumerate(self._items):
            if match(item):
                return self._items.pop(i)
        return None

    def expect(self, kind, timeout=20, where=None):
        """Removes and returns the first report with data["kind"] == kind (and host == where)."""
        def match(item):
            return item["data"].get("kind") == kind and (where is None or item["host"] == where)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = self._take(match)
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [(i["host"], i["data"].get("kind")) for i in self._items]
                    raise HarnessError(f"no page report of kind {kind!r} within {timeout}s"
                                       f" (other reports waiting: {seen})")
                self._cond.wait(left)

    def absent(self, kind, duration):
        """True when no report of that kind arrives within duration seconds."""
        deadline = time.monotonic() + duration
        with self._cond:
            while True:
                if any(i["data"].get("kind") == kind for i in self._items):
                    return False
                left = deadline - time.monotonic()
                if left <= 0:
                    return True
                self._cond.wait(left)


class Routes:
    """Per-test answers keyed by (host, path); host None matches every host."""

    def __init__(self):
        self._lock = threading.Lock()
        self._table = {}

    def set(self, path, response, host=None):
        """response: a Response, a str/bytes HTML body, or a callable(Request) -> Response."""
        if isinstance(response, (str, bytes)):
            response = Response(response)
        with self._lock:
            self._table[(host, path)] = response

    def page(self, path, page_file, host=None, substitutions=None):
        """Serves tests/e2e/pages/<page_file>, with @NAME@ placeholders replaced."""
        with open(os.path.join(PAGES_DIR, page_file), "r", encoding="utf-8") as f:
            text = f.read()
        for name, value in (substitutions or {}).items():
            text = text.replace(f"@{name}@", value)
        content_type = "text/html; charset=utf-8"
        if page_file.endswith(".js"):
            content_type = "text/javascript; charset=utf-8"
        self.set(path, Response(text, content_type), host)

    def clear(self):
        with self._lock:
            self._table.clear()

    def lookup(self, host, path):
        with self._lock:
            return self._table.get((host, path)) or self._table.get((None, path))


REPORT_SCRIPT = """
<script>
function velkoReport(data) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(data),
                           headers: {'Content-Type': 'text/plain'}});
}
</script>
"""


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelkoE2E/1"

    def log_message(self, fmt, *args):
        pass

    def _request(self):
        parsed = urllib.parse.urlsplit(self.path)
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        return Request(self.server.scheme, host, self.command, parsed.path, parsed.query,
                       dict(self.headers.items()), body)

    def _send(self, response):
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Credentials", "true")
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        if response.drop_after is None:
            self.wfile.write(response.body)
            return
        self.wfile.write(response.body[:response.drop_after])
        self.wfile.flush()
        if response.hold is not None:
            response.hold.wait(30)
        self.close_connection = True

    def _serve(self):
        env = self.server.env
        req = self._request()
        env.requests.append(req)
        if req.path == "/report" and req.method == "POST":
            try:
                data = json.loads(req.body.decode("utf-8") or "{}")
            except ValueError:
                data = {"kind": "unparsable", "raw": req.body.decode("utf-8", "replace")}
            if not isinstance(data, dict):
                data = {"kind": "non-object", "value": data}
            env.reports.add({"host": req.host, "scheme": req.scheme,
                             "origin": req.headers.get("Origin"), "data": data,
                             "cookie": req.headers.get("Cookie")})
            self._send(Response(b"{}", "application/json"))
            return
        if req.method == "OPTIONS":
            self._send(Response(b"", "text/plain", 204, {
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                "Access-Control-Allow-Headers": self.headers.get("Access-Control-Request-Headers") or "*"}))
            return
        route = env.routes.lookup(req.host, req.path)
        if route is None:
            self._send(Response(f"no route for {req.host}{req.path}\n", "text/plain", 404))
            return
        response = route(req) if callable(route) else route
        self._send(response)

    do_GET = do_POST = do_HEAD = do_OPTIONS = _serve


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, env, scheme, port, ssl_context=None):
        self.env = env
        self.scheme = scheme
        self.ssl_context = ssl_context
        super().__init__(("0.0.0.0", port), _Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        return sock, addr

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the worker thread so one stuck client
        # cannot block the listener; a refused handshake is recorded.
        if self.ssl_context is not None:
            request.settimeout(30)
            try:
                request = self.ssl_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as exc:
                self.env.tls_failures.append(str(exc))
                return
            request.settimeout(None)
            try:
                super().finish_request(request, client_address)
            finally:
                with contextlib.suppress(OSError):
                    request.close()
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


# --------------------------------------------------------------------------- processes


class Program:
    """A started program whose stdout and stderr go to files in its run folder."""

    def __init__(self, argv, env, folder, name):
        self.argv = argv
        self.name = name
        self.stdout_path = os.path.join(folder, f"{name}.stdout")
        self.stderr_path = os.path.join(folder, f"{name}.stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                          start_new_session=True)
        self.pid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """Waits for the exit and returns the return code (negative: killed by that signal)."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired as exc:
            raise HarnessError(f"{self.name} (pid {self.pid}) still running after {timeout}s;"
                               f" stderr: {self.stderr()[-2000:]}") from exc

    @property
    def returncode(self):
        return self.popen.returncode

    @property
    def exit_signal(self):
        rc = self.popen.returncode
        return -rc if rc is not None and rc < 0 else None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def session_processes(self):
        """[(pid, command name)] of the live processes in this program's session, itself included."""
        return session_processes(self.pid)

    def _exited(self, timeout):
        """Waits up to timeout for the main process to end, without reaping it; True once it has."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is not None:
                    return True
            except ChildProcessError:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def kill(self):
        """Ends the program and every process of its session (its web processes)."""
        # The main process is reaped only after the rest of its session: until
        # then its pid, which is also the session's id, cannot be given to
        # another process that kill_session would then reach.
        if self.popen.returncode is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.pid, signal.SIGTERM)
            if not self._exited(5):
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.pid, signal.SIGKILL)
                self._exited(5)
        # Helpers of the same session may outlive the main process, also in
        # process groups of their own.
        kill_session(self.pid)
        self.popen.wait(5)


class UserDirs:
    """A temporary HOME with its own XDG folders and TMPDIR, reusable across starts."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.config = os.path.join(self.home, ".config")
        self.runtime = os.path.join(root, "runtime")
        self.tmp = os.path.join(root, "tmp")
        for path in (self.home, self.data, self.cache, self.config, self.runtime, self.tmp):
            os.makedirs(path, mode=0o700, exist_ok=True)
            os.chmod(path, 0o700)

    def environment(self):
        return {"HOME": self.home, "XDG_DATA_HOME": self.data, "XDG_CACHE_HOME": self.cache,
                "XDG_CONFIG_HOME": self.config, "XDG_RUNTIME_DIR": self.runtime, "TMPDIR": self.tmp}


# --------------------------------------------------------------------------- X helpers


# The title of the dialog in which the shell asks before it starts an installer, and the
# accessible name of its button that agrees.
INSTALL_QUESTION_TITLE = "Install update"
INSTALL_ACCEPT_NAME = "Install and restart"


def accessible_tree(bus_address, pid, *extra):
    """accessible_tree.py's JSON for the program pid on that session bus, with its options extra."""
    done = _run(["/usr/bin/python3", os.path.join(E2E_DIR, "accessible_tree.py"), str(pid), *extra],
                timeout=30, check=False,
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                     "DBUS_SESSION_BUS_ADDRESS": bus_address or "", "LC_ALL": "C.UTF-8"})
    if done.returncode != 0:
        raise HarnessError(f"accessible_tree.py failed ({done.returncode}): {done.stderr.strip()[-2000:]}")
    return json.loads(done.stdout or "[]")


class X:
    """Queries and actions on the private X display through the stock X tools."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
        # The session bus of the programs, set once it is up: through it the accessibility service
        # tells whether a button can be pressed yet.
        self.bus_address = None

    def run(self, argv, check=True, timeout=15):
        return _run(argv, timeout=timeout, check=check, env=self.env)

    def client_windows(self):
        """[(window id, pid)] of the windows the window manager manages."""
        done = self.run(["wmctrl", "-lp"], check=False)
        result = []
        for line in done.stdout.splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 3:
                result.append((int(parts[0], 16), int(parts[2])))
        return result

    def windows_of(self, pid):
        return [w for w, p in self.client_windows() if p == pid]

    def find_window(self, pid, timeout=30):
        """The managed top-level window of the process pid."""
        windows = wait_until(lambda: self.windows_of(pid), timeout, f"a window of pid {pid}")
        return windows[0]

    def raw_property(self, window, name, fmt):
        done = self.run(["xprop", "-id", str(window), "-notype", "-f", name, fmt, name], check=False)
        line = done.stdout.strip()
        if "not found" in line or "no such atom" in line or "=" not in line:
            return None
        return line.split("=", 1)[1].strip()

    def utf8_property(self, window, name):
        """The property's bytes decoded as UTF-8 (read as hex, so nothing is escaped)."""
        value = self.raw_property(window, name, "8x")
        if value is None:
            return None
        data = bytes(int(x, 16) for x in value.replace(" ", "").split(",") if x)
        return data.decode("utf-8")

    def title(self, window):
        return self.utf8_property(window, "_NET_WM_NAME")

    def install_question(self, pid, timeout=30):
        """The window id of the shell's question before it starts an installer, once it is shown."""
        def dialogs():
            return [w for w in self.windows_of(pid) if self.title(w) == INSTALL_QUESTION_TITLE]
        return wait_until(dialogs, timeout, "the installer question")[0]

    def accept_button(self, pid):
        """What the accessibility service shows of the question's "Install and restart" button:
        accessible_tree.py's --state answer ({"found", "sensitive", "extents"})."""
        return accessible_tree(self.bus_address, pid, "--state", "push button", INSTALL_ACCEPT_NAME, "alert")

    def answer_install_question(self, pid, accept, timeout=30):
        """Finds the shell's question before it starts an installer and answers it from the keyboard.

        accept presses the "Install and restart" button by its mnemonic (Alt+I) once the button can be
        pressed (the shell keeps it insensitive until the dialog has been focused for a second);
        otherwise Escape, which closes the dialog as Cancel does. Returns the dialog's window id.
        """
        window = self.install_question(pid, timeout)
        self.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        if accept:
            wait_until(lambda: self.accept_button(pid).get("sensitive"), timeout,
                       "the installer question's Install and restart to become sensitive", interval=0.2)
        self.run(["xdotool", "key", "--clearmodifiers", "alt+i" if accept else "Escape"])
        return window

    def wm_class(self, window):
        """WM_CLASS as (instance, class): docks match windows to desktop entries by it."""
        value = self.utf8_property(window, "WM_CLASS")
        if value is None:
            return None
        parts = value.split("\0")
        return tuple(parts[:2]) if len(parts) >= 2 else None

    def wm_state(self, window):
        done = self.run(["xprop", "-id", str(window), "-notype", "_NET_WM_STATE"], check=False)
        line = done.stdout.strip()
        if "=" not in line:
            return set()
        return {a.strip() for a in line.split("=", 1)[1].split(",") if a.strip()}

    def is_maximized(self, window):
        state = self.wm_state(window)
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= state

    def normal_hints(self, window):
        """WM_NORMAL_HINTS as a dict: 'min' and 'max' (w, h) when set."""
        done = self.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"], check=False)
        hints = {}
        for line in done.stdout.splitlines():
            line = line.strip()
            for key, label in (("min", "program specified minimum size:"),
                               ("max", "program specified maximum size:")):
                if line.startswith(label):
                    w, _, h = line[len(label):].strip().partition(" by ")
                    hints[key] = (int(w), int(h))
        return hints

    def icons(self, window):
        """Every image in _NET_WM_ICON as (width, height, [ARGB cardinal per pixel])."""
        value = self.raw_property(window, "_NET_WM_ICON", "32c")
        if value is None:
            return []
        numbers = [int(x) for x in value.replace(" ", "").split(",") if x]
        images = []
        i = 0
        while i + 2 <= len(numbers):
            w, h = numbers[i], numbers[i + 1]
            if w <= 0 or h <= 0 or i + 2 + w * h > len(numbers):
                raise HarnessError(f"malformed _NET_WM_ICON at offset {i}: {w}x{h} of {len(numbers)}")
            images.append((w, h, numbers[i + 2:i + 2 + w * h]))
            i += 2 + w * h
        return images

    def geometry(self, window):
        """(x, y, width, height) of the client area."""
        done = self.run(["xwininfo", "-id", str(window)], check=False)
        fields = {}
        for line in done.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        try:
            return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                    int(fields["Width"]), int(fields["Height"]))
        except KeyError as exc:
            raise HarnessError(f"xwininfo gave no geometry for window {window}: {done.stderr}") from exc

    def size(self, window):
        return self.geometry(window)[2:]

    def screen_size(self):
        done = self.run(["xwininfo", "-root"])
        fields = dict(line.strip().partition(":")[::2] for line in done.stdout.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"])

    def close(self, window):
        """Asks politely: the window manager sends WM_DELETE_WINDOW."""
        self.run(["wmctrl", "-i", "-c", hex(window)])

    def unmaximize(self, window):
        self.run(["wmctrl", "-i", "-r", hex(window), "-b", "remove,maximized_vert,maximized_horz"])

    def resize(self, window, width, height):
        self.run(["xdotool", "windowsize", str(window), str(width), str(height)])

    def screenshot(self, window, path):
        self.run(["import", "-window", str(window), path], timeout=30)
        return path

    def png_rgba(self, path):
        """(width, height, RGBA bytes) of an image file, decoded by ImageMagick."""
        size = self.run(["identify", "-format", "%w %h", path]).stdout.split()
        done = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, timeout=30,
                              check=True)
        return int(size[0]), int(size[1]), done.stdout

    def colour_box(self, window, rgb, path):
        """(x, y, width, height) spanned by the pixels of exactly colour rgb in a screenshot of window, or None."""
        width, _, pixels = self.png_rgba(self.screenshot(window, path))
        needle = bytes(rgb) + b"\xff"
        first = pixels.find(needle)
        while first >= 0 and first % 4:
            first = pixels.find(needle, first + 1)
        if first < 0:
            return None
        xs, ys = [], []
        at = first
        while at >= 0:
            if at % 4 == 0:
                xs.append((at // 4) % width)
                ys.append((at // 4) // width)
            at = pixels.find(needle, at + 1)
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1

    def click(self, window, x, y):
        """A real left click at (x, y) of window."""
        self.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])

    def distinct_colours(self, path):
        done = self.run(["convert", path, "-format", "%k", "info:"], timeout=30)
        return int(done.stdout.strip())


def png_rgba(path):
    """(width, height, RGBA bytes) of an image file, decoded by ImageMagick."""
    size = _run(["identify", "-format", "%w %h", path]).stdout.split()
    done = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, timeout=30, check=True)
    return int(size[0]), int(size[1]), done.stdout


def distinct_colours(path):
    return int(_run(["convert", path, "-format", "%k", "info:"], timeout=30).stdout.strip())


def colour_share(path, rgb, fuzz_percent=3):
    """The share (0..1) of an image's pixels within fuzz_percent of the colour rgb (r, g, b)."""
    colour = "#%02x%02x%02x" % tuple(rgb)
    done = _run(["convert", path, "-alpha", "off", "-fuzz", f"{fuzz_percent}%", "-fill", "black", "+opaque", colour,
                 "-fill", "white", "-opaque", colour, "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                timeout=60)
    return float(done.stdout.strip())


# --------------------------------------------------------------------------- Wayland


class Toplevel:
    """A window as the compositor saw it: the xdg_toplevel of one client, its title and app id."""

    def __init__(self, client, object_id):
        self.client = client
        self.object_id = object_id
        self.title = None
        self.app_id = None
        self.closed = False

    def __eq__(self, other):
        return isinstance(other, Toplevel) and (self.client, self.object_id) == (other.client, other.object_id)

    def __hash__(self):
        return hash((self.client, self.object_id))

    def __repr__(self):
        return f"<toplevel {self.client}/{self.object_id} {self.title!r} {self.app_id!r}{' closed' if self.closed else ''}>"


class Wayland:
    """A private headless Weston, and what it logs of its clients' protocol requests.

    Weston runs with its own runtime folder (mode 0700) and the socket NAME in it;
    each program's own runtime folder gets a hard link to that socket under the
    same name, so a program keeps a private XDG_RUNTIME_DIR and finds the
    compositor as WAYLAND_DISPLAY=NAME there, as the web sandbox expects it
    (it shows the sandboxed process $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY). The
    protocol log (scope "proto") is how a test learns the title and app id a
    window asked for; headless Weston takes no input from outside, so nothing
    can be typed or clicked here.
    """

    SOCKET = "velko-wayland"
    _REQUEST = None

    def __init__(self, root):
        self.root = root
        self.runtime = os.path.join(root, "wayland-runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.socket = os.path.join(self.runtime, self.SOCKET)
        self.log_path = os.path.join(root, "weston.log")
        self.process = None
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.SOCKET, LC_ALL="C.UTF-8")
        self.env.pop("DISPLAY", None)

    def start(self):
        argv = ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={self.SOCKET}", "--no-config",
                "--debug", "--width=1920", "--height=1080", "--idle-time=0", "--logger-scopes=log,proto",
                f"--log={self.log_path}"]
        self.process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

        def ready():
            if self.process.poll() is not None:
                raise HarnessError(f"weston exited ({self.process.returncode}); log: {_tail(self.log_path)}")
            # The desktop shell's panel and background are up once its client says so.
            return os.path.exists(self.socket) and "desktop_ready()" in self._log_text()
        wait_until(ready, 20, "headless weston and its desktop shell")
        # Only the private runtime folders (mode 0700) lead to the socket, so
        # the socket itself may admit any account: a test that runs the shell
        # as another user links it into that user's folder.
        os.chmod(self.socket, 0o666)

    def stop(self):
        if self.process is not None:
            kill_session(self.process.pid)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.process.wait(5)
            self.process = None

    def link_into(self, runtime_folder):
        """Makes the compositor's socket reachable as NAME in a program's own runtime folder."""
        target = os.path.join(runtime_folder, self.SOCKET)
        if not os.path.exists(target):
            os.link(self.socket, target)

    def _log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_size(self):
        """A mark in the protocol log: toplevels(since=mark) ignores what came before."""
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def toplevels(self, since=0):
        """Every toplevel window the clients made after the mark, in order, with the last title and app id."""
        if Wayland._REQUEST is None:
            Wayland._REQUEST = re.compile(
                r'client (0x[0-9a-f]+) rq xdg_(?:wm_base|surface|toplevel)@(\d+)\.(get_toplevel|set_title|set_app_id|destroy)'
                r'\((?:new id xdg_toplevel@(\d+)|"(.*)"|)?.*\)$')
        with open(self.log_path, "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
        found, live = [], {}
        for line in text.splitlines():
            if "xdg_" not in line:
                continue
            match = Wayland._REQUEST.search(line)
            if not match:
                continue
            client, object_id, request, new_id, value = match.groups()
            if request == "get_toplevel" and new_id:
                top = Toplevel(client, int(new_id))
                live[(client, top.object_id)] = top
                found.append(top)
                continue
            top = live.get((client, int(object_id)))
            if top is None:
                continue
            if request == "set_title":
                top.title = value
            elif request == "set_app_id":
                top.app_id = value
            elif request == "destroy" and "xdg_toplevel@" in line:
                top.closed = True
                del live[(client, top.object_id)]
        return found

    def screenshot(self, path):
        """The whole output as a PNG, through weston-screenshooter (allowed by --debug)."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.root)
        _run(["weston-screenshooter"], timeout=30, env=self.env, cwd=folder)
        shots = [name for name in os.listdir(folder) if name.endswith(".png")]
        if len(shots) != 1:
            raise HarnessError(f"weston-screenshooter made {shots} in {folder}")
        shutil.move(os.path.join(folder, shots[0]), path)
        os.rmdir(folder)
        return path


class Screen:
    """What both backends can tell about the windows of the programs: their title, app id, and pixels.

    A window handle is an X window id under X11 and a Toplevel under Wayland;
    a screenshot shows the window under X11 and the whole output under Wayland.
    """

    def __init__(self, env):
        self.env = env

    def window(self, program, timeout=30, since=0, title=None):
        """The first window of the program (X11: by its pid; Wayland: the first toplevel made after since)."""
        if self.env.x is not None:
            if title is None:
                return self.env.x.find_window(program.pid, timeout)
            return wait_until(lambda: next((w for w in self.env.x.windows_of(program.pid)
                                            if self.env.x.title(w) == title), None), timeout,
                              f"a window titled {title!r} of pid {program.pid}")

        def find():
            if not program.alive():
                raise HarnessError(f"{program.name} exited ({program.returncode}) before it showed a window;"
                                   f" stderr: {program.stderr()[-2000:]}")
            return next((t for t in self.env.wayland.toplevels(since)
                         if not t.closed and t.title is not None and (title is None or t.title == title)), None)
        return wait_until(find, timeout, f"a toplevel of {program.name}" + (f" titled {title!r}" if title else ""))

    def mark(self):
        """Where a search for new windows starts (Wayland; 0 under X11)."""
        return self.env.wayland.log_size() if self.env.wayland is not None else 0

    def title(self, window):
        if self.env.x is not None:
            return self.env.x.title(window)
        return self._fresh(window).title

    def app_id(self, window):
        """The identifier a dock matches the window by: the X11 class instance, or the Wayland app id."""
        if self.env.x is not None:
            value = self.env.x.wm_class(window)
            return value[0] if value else None
        return self._fresh(window).app_id

    def closed(self, window):
        if self.env.x is not None:
            return window not in [w for w, _ in self.env.x.client_windows()]
        return self._fresh(window).closed

    def _fresh(self, window):
        for top in self.env.wayland.toplevels():
            if (top.client, top.object_id) == (window.client, window.object_id) and top.closed == window.closed:
                window = top
        return window

    def screenshot(self, window, path):
        if self.env.x is not None:
            return self.env.x.screenshot(window, path)
        return self.env.wayland.screenshot(path)

    def close(self, window, program):
        """Closes the window as its user would: the window manager's close (X11), or the close button of
        the title bar the window draws itself (Wayland), pressed through the accessibility service."""
        if self.env.x is not None:
            self.env.x.close(window)
            return
        # GTK names the button in the desktop's language; the programs of these tests run in C.UTF-8.
        self.env.press_accessible(program, "push button", "Close", within="frame")


# --------------------------------------------------------------------------- environment


class Environment:
    """Everything one test file needs; use as a context manager or call start()/stop()."""

    def __init__(self, keep=False, session_display=False, display_backend=None):
        """session_display: show programs on the caller's own desktop instead of a private display.

        display_backend: "x11" or "wayland"; by default VELKO_E2E_BACKEND's, else x11.
        """
        self.keep = keep or os.environ.get("VELKO_E2E_KEEP") == "1"
        self.session_display = session_display
        self.backend = display_backend or backend()
        self.wayland = None
        self.screen = Screen(self)
        self.root = tempfile.mkdtemp(prefix="velko-e2e-")
        os.chmod(self.root, 0o755)
        self.routes = Routes()
        self.reports = Reports()
        self.requests = []
        self.tls_failures = []
        self.tls_server_names = []
        self._servers = []
        self._listeners = {}
        self._programs = []
        self._mounted = []
        self.xvfb = None
        self.wm = None
        self.bus = None
        self.bus_address = None
        self.display = None
        self.session_variables = {}
        self.x = None
        self.certs = None
        self._dir_count = 0

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # ------------------------------------------------------------------ set-up

    def start(self):
        if os.environ.get(_INSIDE_MARK) != "1":
            raise HarnessError("Environment used outside the namespaces: call harness.enter_namespaces() first")
        try:
            self._network()
            self.certs = Certificates(self._mkdir("certs"))
            self._bind(self.certs.bundle, SYSTEM_BUNDLE)
            self._servers_up()
            if self.session_display:
                self._session_display_up()
            elif self.backend == "wayland":
                self.wayland = Wayland(self.root)
                self.wayland.start()
            else:
                self._display_up()
            self._session_bus_up()
        except BaseException:
            self.stop()
            raise

    def _mkdir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def _bind(self, source, target):
        _run(["mount", "--bind", source, target])
        self._mounted.append(target)

    def _network(self):
        _run(["ip", "link", "set", "lo", "up"])
        # Without an IPv4 address besides 127.0.0.1, GLib's AI_ADDRCONFIG lookups
        # make glibc refuse even names from /etc/hosts.
        _run(["ip", "addr", "add", "127.0.0.2/32", "dev", "lo"], check=False)
        etc = self._mkdir("etc")
        hosts = os.path.join(etc, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n")
            for host in ALL_HOSTS:
                f.write(f"127.0.0.1\t{host}\n")
        resolv = os.path.join(etc, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        self._bind(hosts, "/etc/hosts")
        self._bind(resolv, "/etc/resolv.conf")

    def _tls_context(self):
        trusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        trusted.load_cert_chain(self.certs.leaf_cert, self.certs.leaf_key)
        untrusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        untrusted.load_cert_chain(self.certs.untrusted_cert, self.certs.untrusted_key)

        def choose(sock, server_name, _context):
            self.tls_server_names.append(server_name)
            if server_name == UNTRUSTED_HOST:
                sock.context = untrusted
        trusted.sni_callback = choose
        return trusted

    def _servers_up(self):
        for scheme, port, context in (("https", 443, self._tls_context()), ("http", 80, None)):
            self._listeners[scheme] = (port, context)
            self._listen(scheme)

    def _listen(self, scheme):
        port, context = self._listeners[scheme]
        server = _Server(self, scheme, port, context)
        thread = threading.Thread(target=server.serve_forever, name=f"{scheme}-server", daemon=True)
        thread.start()
        self._servers.append(server)

    def refuse_connections(self, scheme="https"):
        """Closes the listener of scheme: every test host then refuses new connections, as a server that is down."""
        for server in [s for s in self._servers if s.scheme == scheme]:
            server.shutdown()
            server.server_close()
            self._servers.remove(server)

    def accept_connections(self, scheme="https"):
        """Opens the listener of scheme again after refuse_connections(); nothing happens when it is open."""
        if not any(s.scheme == scheme for s in self._servers):
            self._listen(scheme)

    def _display_up(self):
        # Xvfb's socket file goes into /tmp/.X11-unix, which every run on the
        # machine shares, while its abstract socket belongs to this run's
        # network namespace. A sandboxed web process has a network namespace of
        # its own and reaches the display only through the file, so the run
        # gets a folder of its own there: another run's server must not answer.
        sockets = self._mkdir("x11-unix")
        os.chmod(sockets, 0o1777)
        # The mount point is missing where no X server has run yet, and always
        # in a run's private /tmp.
        with contextlib.suppress(FileExistsError):
            os.mkdir("/tmp/.X11-unix")
            os.chmod("/tmp/.X11-unix", 0o1777)
        self._bind(sockets, "/tmp/.X11-unix")
        # A desktop that fails to come up is retried once with a new display
        # before the run fails; the logs of the failed attempt go into the error.
        for attempt in (1, 2):
            problem = self._try_display(attempt)
            if problem is None:
                return
            log(f"display attempt {attempt} failed: {problem}")
            self._display_down()
        raise HarnessError(f"no private X display with a window manager: {problem}")

    def _session_display_up(self):
        # The caller's desktop: its X socket is a path under /tmp/.X11-unix,
        # which the mount namespace still shows (the abstract socket of the
        # same name belongs to the outer network namespace and is out of
        # reach), and a Wayland socket is a path in the caller's runtime
        # folder. Programs keep that folder, since the speech service and the
        # sound server also have their sockets there.
        if _machine_tmp is not None:
            raise HarnessError("the caller's desktop needs the machine's /tmp: enter_namespaces(private_tmp=False)")
        variables = {name: os.environ[name] for name in SESSION_DISPLAY_VARIABLES if os.environ.get(name)}
        if "DISPLAY" not in variables and "WAYLAND_DISPLAY" not in variables:
            raise HarnessError("the caller's desktop was asked for, but neither DISPLAY nor WAYLAND_DISPLAY is set")
        # Programs get a private HOME, where the default X authority file of
        # the caller's would not be found.
        home_authority = os.path.join(os.environ.get("HOME", ""), ".Xauthority")
        if "DISPLAY" in variables and "XAUTHORITY" not in variables and os.path.isfile(home_authority):
            variables["XAUTHORITY"] = home_authority
        self.session_variables = variables
        self.display = variables.get("DISPLAY")
        self.x = X(self.display) if self.display else None

    def _try_display(self, attempt):
        read_fd, write_fd = os.pipe()
        xvfb_log = os.path.join(self.root, f"xvfb-{attempt}.log")
        with open(xvfb_log, "wb") as xlog:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset"], pass_fds=(write_fd,), stdout=xlog, stderr=xlog, start_new_session=True)
        os.close(write_fd)
        # Xvfb writes the number and the line feed in two writes; closing the
        # pipe between them kills it (a failed write is fatal there), so read
        # up to the line feed before letting go of the pipe.
        text = b""
        deadline = time.monotonic() + 20
        while b"\n" not in text:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_fd], [], [], max(left, 0)) if left > 0 else ([], [], [])
            if not ready:
                break
            piece = os.read(read_fd, 64)
            if not piece:
                break
            text += piece
        os.close(read_fd)
        number = text.decode().strip() if b"\n" in text else ""
        if not number:
            return f"Xvfb gave no display number within 20s; log: {_tail(xvfb_log)}"
        self.display = f":{number}"
        self.x = X(self.display)
        wm_log = os.path.join(self.root, f"openbox-{attempt}.log")
        with open(wm_log, "wb") as wlog:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.x.env, stdin=subprocess.DEVNULL,
                                       stdout=wlog, stderr=wlog, start_new_session=True)

        def wm_running():
            if self.wm.poll() is not None:
                return "exited"
            done = self.x.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            return "window id" in done.stdout
        try:
            state = wait_until(wm_running, 20, "openbox to take over the display")
        except HarnessError as exc:
            state = str(exc)
        if state is True:
            return None
        return (f"openbox on {self.display}: {state} (rc {self.wm.poll()}); openbox log: {_tail(wm_log)};"
                f" Xvfb log: {_tail(xvfb_log)}")

    def _session_bus_up(self):
        # Without a session bus, GLib would autolaunch one through the X
        # display; that bus and the services it activates (portals, the
        # accessibility bus) detach from everything and outlive the run. A
        # private bus in a session of its own is killed with all it started.
        address_r, address_w = os.pipe()
        bus_log = os.path.join(self.root, "dbus.log")
        # What the bus starts on demand (the accessibility bus among them)
        # keeps its sockets in these folders of the run, not in the caller's
        # home, where another run's would be found.
        bus_dirs = UserDirs(self._mkdir("bus-services"))
        with open(bus_log, "wb") as blog:
            self.bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={address_w}",
                 f"--address=unix:path={os.path.join(self.root, 'session-bus')}"],
                pass_fds=(address_w,), stdin=subprocess.DEVNULL, stdout=blog, stderr=blog, start_new_session=True,
                env=dict(os.environ, **bus_dirs.environment()))
        os.close(address_w)
        ready, _, _ = select.select([address_r], [], [], 20)
        address = os.read(address_r, 4096).decode().strip() if ready else ""
        os.close(address_r)
        if not address:
            raise HarnessError(f"dbus-daemon gave no address within 20s; log: {_tail(bus_log)}")
        self.bus_address = address
        if self.x is not None:
            self.x.bus_address = address

    def _display_down(self):
        for proc in (self.wm, self.xvfb):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        self.wm = self.xvfb = None

    # ------------------------------------------------------------------ programs

    def user_dirs(self):
        """A fresh temporary HOME with XDG folders; pass it to several launches to share state."""
        self._dir_count += 1
        return UserDirs(self._mkdir(f"user{self._dir_count}"))

    def base_environment(self, dirs, display=True):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        env.update(dirs.environment())
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if display and self.session_display:
            env.update(self.session_variables)
        elif display and self.wayland is not None:
            # No DISPLAY: GTK must use Wayland, and nothing may fall back to X.
            self.wayland.link_into(dirs.runtime)
            env.update(WAYLAND_DISPLAY=Wayland.SOCKET, GDK_BACKEND="wayland")
        elif display:
            env["DISPLAY"] = self.display
        return env

    def launch(self, argv, dirs=None, display=True, extra_env=None, name=None):
        """Starts a program with temporary user folders; it is killed at stop() if still running."""
        dirs = dirs or self.user_dirs()
        env = self.base_environment(dirs, display)
        env.update(extra_env or {})
        name = name or f"{os.path.basename(argv[0])}-{len(self._programs) + 1}"
        program = Program(argv, env, self.root, name)
        program.dirs = dirs
        self._programs.append(program)
        return program

    def accessible(self, program):
        """The program's windows as the accessibility service shows them (accessible_tree.py's JSON).

        A node is {"role", "name", "text", "direction", "children"}; walk it with accessible_nodes().
        """
        return self._accessible_tree(program)

    def notices(self, program):
        """The notices the program's windows show, as the accessibility service shows them:
        [{"texts": [label texts], "buttons": [{"name", "extents": [x, y, w, h] on the screen}]}]."""
        return self._accessible_tree(program, "--notices")

    def press_in_notice(self, program, text, name, timeout=20):
        """Activates the button `name` of the shown notice labelled `text`, as a screen reader user does."""
        wait_until(lambda: self._accessible_tree(program, "--press-notice", text, name)["pressed"], timeout,
                   f"a {name!r} button in the notice {text!r} to press", interval=0.3)

    def set_accessible_text(self, program, current, new, timeout=20):
        """Gives the first shown text field that holds `current` the text `new`, as a screen reader user
        types it (the name field of a save dialog, say)."""
        wait_until(lambda: self._accessible_tree(program, "--set-text", current, new)["set"], timeout,
                   f"a text field holding {current!r} to type {new!r} into", interval=0.3)

    def press_accessible(self, program, role, name, within=None, timeout=20):
        """Activates the program's first node of that role and name (a button: clicks it), once it is shown;
        within names the role of a node to look in first (e.g. "alert" for a message dialog)."""
        extra = [within] if within else []
        wait_until(lambda: self._accessible_tree(program, "--press", role, name, *extra)["pressed"], timeout,
                   f"a {role} named {name!r}" + (f" in a {within}" if within else "") + " to press", interval=0.3)

    def _accessible_tree(self, program, *extra):
        return accessible_tree(self.bus_address, program.pid, *extra)

    def requests_to(self, host=None, path=None):
        return [r for r in list(self.requests)
                if (host is None or r.host == host) and (path is None or r.path == path)]

    def reset(self):
        """Forgets routes, reports and logs between tests; running programs are killed."""
        for program in self._programs:
            program.kill()
        self._programs.clear()
        self.routes.clear()
        self.reports.clear()
        self.requests.clear()
        self.tls_failures.clear()
        self.tls_server_names.clear()
        for scheme in self._listeners:
            self.accept_connections(scheme)

    # ------------------------------------------------------------------ clean-up

    def stop(self):
        for program in self._programs:
            with contextlib.suppress(Exception):
                program.kill()
        self._programs.clear()
        if self.bus is not None:
            kill_session(self.bus.pid)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.bus.wait(5)
            self.bus = None
        self._display_down()
        if self.wayland is not None:
            self.wayland.stop()
        for server in self._servers:
            with contextlib.suppress(Exception):
                server.shutdown()
                server.server_close()
        self._servers.clear()
        for target in reversed(self._mounted):
            _run(["umount", target], check=False)
        self._mounted.clear()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        elif _machine_tmp is not None:
            self._copy_out()
        else:
            log(f"kept run folder {self.root}")

    def _copy_out(self):
        # The run's /tmp ends with the run, so a kept folder is copied into the
        # machine's, without the sockets and pipes.
        def special(folder, names):
            return [n for n in names if not (os.path.islink(p := os.path.join(folder, n))
                                             or os.path.isdir(p) or os.path.isfile(p))]
        target = tempfile.mkdtemp(prefix=os.path.basename(self.root) + "-", dir=f"/proc/self/fd/{_machine_tmp}")
        try:
            shutil.copytree(self.root, target, symlinks=True, ignore=special, dirs_exist_ok=True)
        except (OSError, shutil.Error) as exc:
            log(f"the kept run folder was not copied whole: {str(exc)[:500]}")
        log(f"kept run folder {self.root}, copied to /tmp/{os.path.basename(target)} of the machine")


def accessible_nodes(tree):
    """Every node of an accessible tree (Environment.accessible), depth first."""
    todo = list(reversed(tree))
    while todo:
        item = todo.pop()
        yield item
        todo.extend(reversed(item["children"]))


def document_texts(tree):
    """The texts of the web documents in an accessible tree, in reading order, one per text node."""
    texts = []
    for top in accessible_nodes(tree):
        if top["role"] == "document web":
            texts.extend(n["text"] for n in accessible_nodes([top]) if n["text"])
            break
    return texts


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict of key -> value."""
    values, group = {}, None
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key] = value
    return values


def install_program(folder, name, text):
    """Writes an executable script `name` into folder (made if missing) and returns its path.

    For stand-ins put first on PATH where the real program's effect cannot be observed.
    """
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def install_recorder(folder, name, log):
    """A stand-in `name` (see install_program) that appends its arguments, space-joined, as one line to log."""
    return install_program(folder, name, f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{log}'\n")


def recorded(log):
    """The lines an install_recorder stand-in wrote to log, one per run; none if it never ran."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return f.read().splitlines()


def rejected(text):
    """A command call's outcome as the test pages report it when the call was refused with text."""
    return {"outcome": "rejected", "value": text, "type": "string"}


def binary(variable):
    """The path of a program under test, from an environment variable CTest sets."""
    path = os.environ.get(variable)
    if not path:
        raise HarnessError(f"{variable} is not set; run this test through ctest")
    if not os.access(path, os.X_OK):
        raise HarnessError(f"{variable}={path} is not an executable file")
    return path


class EnvironmentTestCase(unittest.TestCase):
    """One Environment for every test of a class; routes, reports and programs are reset per test.

    A subclass that needs more set-up looks up its programs first and then calls
    super().setUpClass(), so that a missing program fails before any desktop is started.
    """

    @classmethod
    def setUpClass(cls):
        cls.env = Environment()
        cls.env.start()
        cls.x = cls.env.x
        cls.screen = cls.env.screen

    @classmethod
    def tearDownClass(cls):
        cls.env.stop()

    def setUp(self):
        self.env.reset()

    def launch(self, argv, **kwargs):
        """Environment.launch, with the program killed when the test ends even if it fails first."""
        program = self.env.launch(argv, **kwargs)
        self.addCleanup(program.kill)
        return program

    def launch_clicked_panel(self, argv, **kwargs):
        """launch, then wait for the maximised panel window and its page's "loaded" report, and click the
        middle of the window, which gives the page the keyboard as the user's first click would; the page
        reports "clicked". Returns the program and the panel window."""
        program = self.launch(argv, **kwargs)
        try:
            panel = self.x.find_window(program.pid, timeout=30)
            self.env.reports.expect("loaded", timeout=30)
        except HarnessError as exc:
            raise AssertionError(f"{exc}; stderr:\n{program.stderr()[-3000:]}") from None
        wait_until(lambda: self.x.is_maximized(panel), 15, "the panel window to be maximised")
        _, _, width, height = self.x.geometry(panel)
        self.x.click(panel, width // 2, height // 2)
        self.env.reports.expect("clicked", timeout=20)
        return program, panel
