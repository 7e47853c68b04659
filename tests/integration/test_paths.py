"""File names that are not UTF-8, on the real program: python3 test_paths.py CASE (run by ctest
under xvfb-run and dbus-run-session, one private display and session bus per case).

Most cases put a space with a Latin-1 name ("caf\\xe9.vspace", as on old disks) beside the file
the page would have made of it ("caf\\ufffd.vspace"), give the program the Latin-1 name by its
way in (the argument, a later launch, a dialog's answer), and then write whatever path the page
got, as the page's own save would. Neither file may change and no file may appear beside them:
such a path never reaches the page, and the host names it on its standard output. One case
gives the Documents folder itself a Latin-1 name."""

import os
import re
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shellkit as k  # noqa: E402

DECIDED = "🔴 [React] 最终决定加载的空间路径: "
PASSWORD = "paths test password"


class Disk:
    """A folder with the user's Latin-1 space and a file named as the page would see it."""

    def __init__(self, env):
        self.folder = os.path.join(env.root, "usb")
        os.makedirs(self.folder)
        self.latin1 = os.fsencode(self.folder) + b"/caf\xe9.vspace"
        self.replaced = os.path.join(self.folder, "caf\ufffd.vspace")
        self.uri = "file://" + self.folder + "/caf%E9.vspace"
        # What refusals print: the bytes that are not UTF-8 escaped.
        self.shown = self.folder + "/caf\\xe9.vspace"
        with open(self.latin1, "wb") as f:
            f.write(b"the user's notes, sealed\n")
        with open(self.replaced, "wb") as f:
            f.write(b"another space that happens to bear the replaced name\n")
        self.before = self.snapshot()

    def snapshot(self):
        out = {}
        for name in os.listdir(os.fsencode(self.folder)):
            with open(os.path.join(os.fsencode(self.folder), name), "rb") as f:
                out[name] = f.read()
        return out

    def assert_untouched(self):
        after = self.snapshot()
        assert sorted(after) == sorted(self.before), ("files beside them", sorted(after))
        for name, data in self.before.items():
            assert after[name] == data, ("changed", name)


def save_as_the_page_would(d, path):
    """The page's save of the space it holds: one save_vault to its path."""
    got = d.call("save_vault", {"filename": path, "password": PASSWORD, "content": "[]"})
    assert got == {"ok": True}, (path, got)


def output(d):
    """What the program wrote so far; a byte that is not UTF-8 read as a lone surrogate."""
    with open(os.path.join(d.env.root, "program.log"), "rb") as f:
        return f.read().decode("utf-8", "surrogateescape")


def decided_path(d):
    out = k.wait_for(lambda: DECIDED in output(d) and output(d), what="the page's start-up choice")
    return re.search(re.escape(DECIDED) + r"(.*)\n", out).group(1)


def launcher_with(env, extra):
    """A program file for WebKitWebDriver that starts the real binary with one more argument:
    the capabilities' argument list is JSON, which holds no bytes that are not UTF-8."""
    path = os.path.join(env.root, "tolvasse-with-argument")
    with open(path, "w") as f:
        f.write("#!/usr/bin/python3\nimport os, sys\n"
                f"real = {os.fsencode(k.BINARY)!r}\n"
                f"os.execv(real, [real, *map(os.fsencode, sys.argv[1:]), {extra!r}])\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def case_argument(env):
    disk = Disk(env)
    real = k.BINARY
    k.BINARY = launcher_with(env, disk.latin1)
    try:
        d = k.Driver(env)
    finally:
        k.BINARY = real
    try:
        d.wait_page()
        path = decided_path(d)
        save_as_the_page_would(d, path)
        disk.assert_untouched()
        assert not path.startswith(disk.folder), path
        out = output(d)
        assert f"[Vorn Boot] 已忽略非 UTF-8 路径: {disk.shown}\n" in out, out
        assert "拿到冷启动参数" not in out, out
        assert d.call("frontend_is_ready") == {"ok": []}
    finally:
        d.quit()


def case_hand_off(env):
    disk = Disk(env)
    elsewhere = os.path.join(env.root, "elsewhere", "next.vspace")
    d = k.Driver(env)
    try:
        d.wait_page()
        decided_path(d)
        d.run("""const done = arguments[0]; window.__got = [];
          window.__TOLVASSE_IPC__.listen('vspace-file-opened', e => window.__got.push(e.payload))
            .then(() => done());""")
        # A later launch needs no display: it hands off before the toolkit starts.
        later_env = dict(DISPLAY="", WAYLAND_DISPLAY="")
        for arg in (disk.latin1, elsewhere):
            p = k.launch(env, arg, extra_env=later_env)
            assert p.wait(30) == 0, p.stderr.read()
        # Events arrive in the order they were sent: once the second launch's has come, the
        # first one would have come before it.
        k.wait_for(lambda: elsewhere in d.run("arguments[0](window.__got)"), what="the event")
        got = d.run("arguments[0](window.__got)")
        queued = d.call("frontend_is_ready")
        for path in got + queued.get("ok", []):
            if path != elsewhere:
                save_as_the_page_would(d, path)
        disk.assert_untouched()
        assert got == [elsewhere], got
        assert queued == {"ok": [elsewhere]}, queued
        out = output(d)
        assert f"[Vorn SingleInstance] 已忽略非 UTF-8 路径: {disk.shown}\n" in out, out
        assert out.count("[Vorn SingleInstance] 收到新实例参数: ") == 1, out
    finally:
        d.quit()


def case_dialog_answer(env):
    # The user picks the Latin-1 file in the open dialog and then in the save dialog (the
    # scripted answer gives it as its file URI): both calls fail, so the settings keep their
    # path ("Failed to change space path") and the export writes nothing ("Failed to export").
    disk = Disk(env)
    answers = os.path.join(env.root, "answers.txt")
    with open(answers, "w") as f:
        f.write(f'{{"uri": "{disk.uri}"}}\n{{"uri": "{disk.uri}"}}\n"{disk.folder}/plain.vspace"\n')
    d = k.Driver(env, extra_env={"TOLVASSE_TEST_DIALOG_ANSWERS": answers})
    try:
        d.wait_page()
        refusal = {"error": f"The chosen path is not valid UTF-8: {disk.shown}"}
        filters = {"filters": [{"name": "VeskelSpace", "extensions": ["vspace"]}]}
        opened = d.call("plugin:dialog|open", {"options": filters})
        shared = {"filters": [{"name": "VeskelSpace Shared File", "extensions": ["vspace"]}]}
        chosen = d.call("plugin:dialog|save", {"options": shared})
        # What the page does with a path it got: opens it as its space, exports to it.
        if opened.get("ok"):
            save_as_the_page_would(d, opened["ok"])
        if chosen.get("ok"):
            got = d.call("export_shared_file", {"filePath": chosen["ok"], "tempPassword": PASSWORD,
                                                "content": "[]"})
            assert got == {"ok": True}, got
        disk.assert_untouched()
        assert opened == refusal, opened
        assert chosen == refusal, chosen
        # A UTF-8 answer after them still comes through unchanged.
        assert d.call("plugin:dialog|open", {"options": filters}) == {"ok": f"{disk.folder}/plain.vspace"}
    finally:
        d.quit()


def case_documents_folder(env):
    # The user's Documents folder has a Latin-1 name and holds the user's space; beside it is
    # the folder the page would have made of that name ("Dok\ufffd"). The page is told no
    # folder, so it takes its fallback: the relative "tolvasse.vspace" of the working folder.
    home = os.fsencode(env.home)
    documents = home + b"/Dok\xe9"
    decoy = os.path.join(env.home, "Dok\ufffd")
    os.makedirs(documents)
    os.makedirs(decoy)
    with open(documents + b"/Tolvasse.vspace", "wb") as f:
        f.write(b"the user's notes, sealed\n")
    with open(os.path.join(env.config, "user-dirs.dirs"), "wb") as f:
        f.write(b'XDG_DOCUMENTS_DIR="$HOME/Dok\xe9"\n')
    # A link into a missing folder under it: the failure names that folder, escaped.
    link = os.path.join(env.cwd, "link.vspace")
    os.symlink(documents + b"/gone/x.vspace", os.fsencode(link))
    shown = env.home + "/Dok\\xe9"
    d = k.Driver(env)
    try:
        d.wait_page()
        assert decided_path(d) == "tolvasse.vspace", output(d)
        # No space there yet: the lock screen offers to create one, and Create writes it.
        fields = k.wait_for(lambda: len(d.elements("input[type=password]")) == 2 and
                            d.elements("input[type=password]"), what="the create form")
        for field in fields:
            d.type_into(field, PASSWORD)
        d.click(d.elements("button[type=submit]")[0])
        created = os.path.join(env.cwd, "tolvasse.vspace")
        k.wait_for(lambda: os.path.exists(created), what="the created space")
        assert d.call("load_vault", {"filename": created, "password": PASSWORD}).get("ok"), created
        assert os.listdir(decoy) == [], os.listdir(decoy)
        assert os.listdir(documents) == [b"Tolvasse.vspace"], os.listdir(documents)
        with open(documents + b"/Tolvasse.vspace", "rb") as f:
            assert f.read() == b"the user's notes, sealed\n"

        refusal = f"The Documents folder is not valid UTF-8: {shown}"
        assert d.call("plugin:path|resolve_directory", {"directory": "Document"}) == \
            {"error": refusal}
        got = d.call("load_vault", {"filename": link, "password": PASSWORD})
        assert got == {"error": f"Failed to read vault: No such folder: {shown}/gone"}, got
    finally:
        d.quit()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    k.BINARY = os.environ.get("TOLVASSE_BINARY") or sys.argv[2]
    env = k.Env()
    try:
        CASES[sys.argv[1]](env)
        print(f"{sys.argv[1]}: ok")
    finally:
        env.cleanup()
