"""Helpers for the program's integration tests: a private environment per run (HOME, XDG
folders, working directory), a small window manager on the test display, the real binary
started directly or under WebKitWebDriver, and a minimal WebDriver client to run script in
the page. The tests run under xvfb-run and dbus-run-session (see CMakeLists.txt)."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

BINARY = os.environ.get("TOLVASSE_BINARY", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Env:
    """A fresh user for one test: its own HOME, data, config (Documents named) and cwd."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolvasse-it-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.cwd = os.path.join(self.root, "cwd")
        self.documents = os.path.join(self.home, "Documents")
        for d in (self.home, self.data, self.config, self.cwd, self.documents):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        self.vars = dict(os.environ)
        self.vars.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                         XDG_CACHE_HOME=os.path.join(self.root, "cache"))
        self.vars.pop("TOLVASSE_AUTOMATION", None)
        self.vars.pop("TOLVASSE_TEST_DIALOG_ANSWERS", None)

    @property
    def app_data(self):
        return os.path.join(self.data, "com.quorvane.tolvasse")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


_wm = None


def _display_answers():
    r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                       text=True, timeout=10)
    return r.returncode == 0, "window id" in r.stdout


def window_manager():
    """openbox on the test display (minimise, focus and dialogs need one), returned once it
    has taken the display over: it names itself on the root window only then. An openbox that
    ends before that is started again while the display still answers (up to three times);
    the failure names what openbox said."""
    global _wm
    if _wm is not None or not shutil.which("openbox") or not os.environ.get("DISPLAY"):
        return _wm
    said = []
    for _ in range(3):
        log = tempfile.TemporaryFile(mode="w+")
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=log)

        def managing():
            if wm.poll() is not None:
                return "ended"
            return _display_answers()[1]

        try:
            state = wait_for(managing, what="openbox on the display")
        except AssertionError:
            wm.kill()
            wm.wait(10)
            state = "ended"
        if state is True:
            _wm = wm
            log.close()
            return _wm
        log.seek(0)
        said.append(f"openbox ended ({wm.returncode}): {log.read().strip()}")
        log.close()
        if not _display_answers()[0]:
            break
    raise AssertionError("no window manager on the display: " + " | ".join(said))


def launch(env, *args, extra_env=None):
    """Starts the binary directly; stdout/stderr collected as text."""
    e = dict(env.vars)
    e.update(extra_env or {})
    return subprocess.Popen([BINARY, *args], cwd=env.cwd, env=e, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


class Output:
    """A launched program's stdout and stderr, read as they come (so that a test can wait on a
    line while the program runs); text() and lines() give what arrived so far."""

    def __init__(self, process):
        self._lock = threading.Lock()
        self._text = {"stdout": [], "stderr": []}
        self._readers = [threading.Thread(target=self._read, args=(name, getattr(process, name)),
                                          daemon=True) for name in ("stdout", "stderr")]
        for reader in self._readers:
            reader.start()

    def _read(self, name, stream):
        for line in stream:
            with self._lock:
                self._text[name].append(line)

    def text(self, name="stdout"):
        with self._lock:
            return "".join(self._text[name])

    def lines(self, name="stdout"):
        return self.text(name).splitlines()

    def wait_line(self, line, name="stdout", timeout=20.0):
        """Waits for `line` as a whole line of the stream."""
        return wait_for(lambda: line in self.lines(name), timeout=timeout,
                        what=f"the line {line!r} on {name}")

    def finish(self, timeout=20.0):
        """Waits for both streams to end (the program has exited)."""
        for reader in self._readers:
            reader.join(timeout)


def wait_for(predicate, timeout=20.0, step=0.1, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


# What xdotool prints when a window it was looking at went away meanwhile (Xlib's own error
# handler ends the program with one of these): the look-up is retried, not failed.
_VANISHED = ("BadWindow", "BadDrawable", "BadMatch")


def _vanished(stderr):
    return "X Error of failed request" in stderr and any(e in stderr for e in _VANISHED)


def _run_xdotool(args, timeout):
    try:
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"xdotool {' '.join(args)}: no answer within {timeout} s") from None


def find_windows(*args, timeout=20.0):
    """The ids of the windows `xdotool search ARGS` finds, polled until at least one is found
    (a search finding nothing exits 1) and retried when a window vanished during the search;
    fails at the deadline. "--sync" is dropped: it waits without a deadline."""
    args = [a for a in args if a != "--sync"]
    last = ""

    def found():
        nonlocal last
        r = _run_xdotool(["search", *args], timeout=max(1.0, timeout))
        ids = r.stdout.split()
        if r.returncode == 0 and ids:
            return ids
        last = r.stderr.strip()
        if r.returncode != 0 and last and not _vanished(last):
            raise AssertionError(f"xdotool search {' '.join(args)} failed: {last}")
        return None

    try:
        return wait_for(found, timeout=timeout, what=f"a window (search {' '.join(args)})")
    except AssertionError as e:
        raise AssertionError(f"{e}; last error: {last or 'none'}") from None


def find_window(*args, timeout=20.0):
    """The first id find_windows gives."""
    return find_windows(*args, timeout=timeout)[0]


def xdotool(*args, check=True, timeout=30.0):
    """Runs xdotool; a call that met a vanished window is tried again until `timeout`. A
    search with "--sync" is polled with a deadline instead (see find_windows)."""
    if args and args[0] == "search" and "--sync" in args:
        return "\n".join(find_windows(*args[1:], timeout=timeout))
    deadline = time.time() + timeout
    while True:
        r = _run_xdotool(args, timeout=max(1.0, deadline - time.time()))
        if r.returncode == 0 or not check:
            return r.stdout.strip()
        if not _vanished(r.stderr) or time.time() >= deadline:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {r.stderr}")
        time.sleep(0.1)


class Driver:
    """The program under WebKitWebDriver, driven through the W3C WebDriver protocol."""

    def __init__(self, env, args=(), extra_env=None):
        self.env = env
        self.port = free_port()
        e = dict(env.vars)
        e["TOLVASSE_AUTOMATION"] = "1"
        e.update(extra_env or {})
        self.log = open(os.path.join(env.root, "program.log"), "w")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], cwd=env.cwd,
                                       env=e, stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._up, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": BINARY, "args": ["--automation", *args]}}}}
        r = self._call("POST", "/session", caps)
        self.session = r["value"]["sessionId"]

    def _up(self):
        try:
            self._call("GET", "/status")
            return True
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"WebDriver {method} {path}: {e.read().decode()}") from None

    def run(self, script, *args, timeout=60):
        """Runs async script in the page: the last argument is the done callback."""
        r = self._call("POST", f"/session/{self.session}/execute/async",
                       {"script": script, "args": list(args)}, timeout=timeout)
        return r["value"]

    def call(self, cmd, cmd_args=None):
        """invoke() through the page's transport: {"ok": value} or {"error": text}."""
        return self.run(
            "const done = arguments[arguments.length - 1];"
            "window.__TOLVASSE_IPC__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));",
            cmd, cmd_args if cmd_args is not None else {})

    def elements(self, css):
        """The page's elements that match the CSS selector, as WebDriver references."""
        r = self._call("POST", f"/session/{self.session}/elements",
                       {"using": "css selector", "value": css})
        return [next(iter(e.values())) for e in r["value"]]

    def type_into(self, element, text):
        self._call("POST", f"/session/{self.session}/element/{element}/value", {"text": text})

    def click(self, element):
        self._call("POST", f"/session/{self.session}/element/{element}/click", {})

    def wait_page(self):
        wait_for(lambda: self.run("arguments[0](!!window.__TOLVASSE_IPC__ && "
                                  "document.readyState === 'complete')"), what="page")

    def quit(self):
        try:
            self._call("DELETE", f"/session/{self.session}", timeout=20)
        except Exception:  # noqa: BLE001 - the program may be gone already
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.log.close()

    def output(self):
        with open(os.path.join(self.env.root, "program.log")) as f:
            return f.read()
