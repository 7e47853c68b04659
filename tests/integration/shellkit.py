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


def window_manager():
    """openbox on the test display (minimise, focus and dialogs need one)."""
    global _wm
    if _wm is None and shutil.which("openbox") and os.environ.get("DISPLAY"):
        _wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    return _wm


def launch(env, *args, extra_env=None):
    """Starts the binary directly; stdout/stderr collected as text."""
    e = dict(env.vars)
    e.update(extra_env or {})
    return subprocess.Popen([BINARY, *args], cwd=env.cwd, env=e, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def wait_for(predicate, timeout=20.0, step=0.1, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed: {r.stderr}")
    return r.stdout.strip()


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
