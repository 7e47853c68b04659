"""Window-level tests of the real program: python3 test_shell.py CASE (run by ctest under
xvfb-run and dbus-run-session, one private display and session bus per case)."""

import itertools
import json
import os
import re
import subprocess
import sys
import threading
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shellkit as k  # noqa: E402

DECIDED = "🔴 [React] 最终决定加载的空间路径: "


def handshake_done(driver):
    k.wait_for(lambda: DECIDED in driver.output(), what="the page's start-up choice")


def case_cold_start_queue(env):
    d = k.Driver(env, args=["a.vspace", "notes.VSPACE", "b.vspace", ".vspace"])
    try:
        d.wait_page()
        handshake_done(d)
        out = d.output()
        for path in ("a.vspace", "b.vspace", ".vspace"):
            assert f"[Vorn Boot] 拿到冷启动参数: {path}\n" in out, out
        assert "notes.VSPACE" not in out.replace("args", ""), out
        # The page's own ready call drained the queue: it took the last ".vspace" entry.
        assert DECIDED + ".vspace" in out, out
        # A second call in the same run answers an empty list.
        assert d.call("frontend_is_ready") == {"ok": []}
        # After a reload the page asks again and gets nothing.
        d.run("location.reload(); arguments[0]()")
        d.wait_page()
        assert d.call("frontend_is_ready") == {"ok": []}
    finally:
        d.quit()


def case_second_launch(env):
    d = k.Driver(env)
    try:
        d.wait_page()
        handshake_done(d)
        # Two listeners on the event; one of them stops listening.
        d.run("""const done = arguments[0];
          window.__got = [];
          const ipc = window.__TOLVASSE_IPC__;
          Promise.all([
            ipc.listen('vspace-file-opened', e => window.__got.push(['kept', e.event, e.payload])),
            ipc.listen('vspace-file-opened', e => window.__got.push(['dropped', e.payload])),
          ]).then(([a, b]) => ipc.unlisten('vspace-file-opened', b)).then(() => done(true));""")
        wid = window_id()
        k.xdotool("windowminimize", "--sync", wid)
        # A later launch needs no display: it hands off before the toolkit starts.
        later_env = dict(DISPLAY="", WAYLAND_DISPLAY="")
        p = k.launch(env, "c.vspace", "d.vspace", extra_env=later_env)
        assert p.wait(30) == 0, p.stderr.read()
        # The window came back from minimised and has the focus.
        k.wait_for(lambda: not minimized(wid), what="the window restored")
        k.wait_for(lambda: k.xdotool("getactivewindow", check=False) == wid, what="the focus")
        k.wait_for(lambda: d.run("arguments[0](window.__got.length)") >= 1, what="the event")
        got = d.run("arguments[0](window.__got)")
        assert got == [["kept", "vspace-file-opened", "c.vspace"]], got
        out = d.output()
        assert "[Vorn SingleInstance] 收到新实例参数: c.vspace\n" in out, out
        assert "[Vorn] 准备将路径交接给前端... c.vspace\n" in out, out
        assert "d.vspace" not in out, out
        # The path also stays queued for the next ready call.
        assert d.call("frontend_is_ready") == {"ok": ["c.vspace"]}

        # A later launch without a ".vspace" argument changes nothing and still exits 0; a
        # minimised window stays minimised.
        k.xdotool("windowminimize", "--sync", wid)
        p = k.launch(env, "readme.txt", extra_env=later_env)
        assert p.wait(30) == 0
        handled_by_host_and_wm(d, wid, "after readme.txt")
        assert minimized(wid)
        assert d.run("arguments[0](window.__got.length)") == 1
        assert d.call("frontend_is_ready") == {"ok": []}
    finally:
        d.quit()


def handled_by_host_and_wm(d, wid, title):
    """Returns once whatever the program and the window manager did about an earlier later
    launch is done, so that a check that nothing changed is sound without waiting blindly.

    The later launch ends only when the running program's command-line handler has returned
    (it waits for that handler's exit status), so the handler's own work is done and its
    window requests sit in the program's one X connection. A title set by the page now goes
    through the same host after it and out on the same connection behind those requests; the
    X server handles a client's requests in order and tells the window manager about them in
    that order, and openbox answers a new title by writing the window's _NET_WM_VISIBLE_NAME.
    Once that shows the new title, the server and openbox have dealt with every earlier
    request (an unminimise or an activation included), and the page has had every event the
    host sent before the call's answer."""
    assert d.call("plugin:window|set_title", {"label": "main", "value": title}) == {"ok": None}

    def shown():
        r = subprocess.run(["xprop", "-id", wid, "_NET_WM_VISIBLE_NAME"], capture_output=True,
                           text=True, timeout=10)
        return f'"{title}"' in r.stdout

    k.wait_for(shown, what=f"openbox showing the title {title!r}")


def minimized(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE", "WM_STATE"], capture_output=True,
                         text=True).stdout
    return "_NET_WM_STATE_HIDDEN" in out or "Iconic" in out


def case_page_calls(env):
    d = k.Driver(env)
    try:
        d.wait_page()
        cases = [
            # (command, arguments, expected answer)
            ("plugin:fs|read_file", {"path": "/etc/passwd"},
             {"error": "Command plugin:fs|read_file not allowed by ACL"}),
            ("plugin:window-state|save_window_state", {},
             {"error": "Command plugin:window-state|save_window_state not allowed by ACL"}),
            ("plugin:window|set_size", {}, {"error": "Command plugin:window|set_size not allowed by ACL"}),
            ("plugin:opener|open_path", {"path": "/"}, {"error": "Command plugin:opener|open_path not allowed by ACL"}),
            ("plugin:nothing", {}, {"error": "Command plugin:nothing not allowed by ACL"}),
            ("plugin:app|version", {}, {"ok": "1.0.4"}),
            ("plugin:path|join", {"paths": ["/x/Documents", "Tolvasse.vspace"]}, {"ok": "/x/Documents/Tolvasse.vspace"}),
            ("plugin:path|resolve_directory", {"directory": "Document"}, {"ok": env.documents}),
            ("plugin:opener|open_url", {"url": "javascript:alert(1)"},
             {"error": "Not allowed to open url javascript:alert(1)"}),
            ("nope", {}, {"error": "Command nope not found"}),
            ("Save_vault", {}, {"error": "Command Save_vault not found"}),
            ("check_vault_exists", {"path": 5},
             {"error": "invalid args `path` for command `check_vault_exists`: invalid type: number, expected a string"}),
            ("log_to_vorn", {"message": "snow ❄ \U0001F600"}, {"ok": None}),
        ]
        for cmd, args, expected in cases:
            got = d.call(cmd, args)
            assert got == expected, (cmd, got)
        assert "[React 穿透日志] snow ❄ \U0001F600\n" in d.output()
        # A granted window call reaches the real GTK window.
        assert d.call("plugin:window|set_title", {"label": "main", "value": "Titled by the page"}) == {"ok": None}
        k.find_window("--name", "^Titled by the page$")
        # Calls made one right after the other are answered in order.
        order = d.run("""const done = arguments[0]; const ipc = window.__TOLVASSE_IPC__; const seen = [];
          const calls = [];
          for (let i = 0; i < 20; i++) calls.push(ipc.invoke('log_to_vorn', {message: 'order ' + i}).then(() => seen.push(i)));
          Promise.all(calls).then(() => done(seen));""")
        assert order == list(range(20)), order
    finally:
        d.quit()


def case_texts_not_unicode(env):
    # A page string with a lone UTF-16 surrogate has no UTF-8 form: every string argument of
    # every command refuses the call, naming the key, and nothing is sealed, opened or written.
    d = k.Driver(env)
    try:
        d.wait_page()
        folder = os.path.join(env.root, "spaces")
        os.makedirs(folder)
        space = os.path.join(folder, "lone.vspace")
        shared = os.path.join(folder, "lone.share")
        sealed = d.call("encrypt_secret", {"plaintext": "before", "key": "pass"})["ok"]
        assert d.call("save_vault", {"filename": space, "password": "ab", "content": "[]"}) == {"ok": True}
        with open(space, "rb") as f:
            saved = f.read()
        commands = [
            ("save_vault", {"filename": space, "password": "ab", "content": '[{"id":"n"}]'}),
            ("load_vault", {"filename": space, "password": "ab"}),
            ("check_vault_exists", {"path": space}),
            ("export_shared_file", {"filePath": shared, "tempPassword": "pw", "content": "[]"}),
            ("encrypt_secret", {"plaintext": "before", "key": "pass"}),
            ("decrypt_secret", {"ciphertext": sealed, "key": "pass"}),
            ("log_to_vorn", {"message": "lone marker"}),
            ("plugin:window|set_title", {"label": "main", "value": "lone title"}),
        ]
        # Each text cut where the host's read used to stop: a high half, a low half, and a
        # pair in the wrong order.
        lone = [[0xD800], [0xDC00], [0xDC00, 0xD800]]
        for cmd, args in commands:
            for key in [name for name, value in args.items() if isinstance(value, str)]:
                for codes in lone:
                    got = d.run("""const [cmd, args, key, codes, done] = arguments;
                      args[key] = args[key] + String.fromCharCode(...codes) + 'after';
                      window.__TOLVASSE_IPC__.invoke(cmd, args)
                        .then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));""",
                                 cmd, dict(args), key, codes)
                    want = (f"invalid value for `{key}`: a text that is not valid Unicode"
                            if cmd.startswith("plugin:") else
                            f"invalid args `{key}` for command `{cmd}`: "
                            "invalid value: a text that is not valid Unicode, expected a string")
                    assert got == {"error": want}, (cmd, key, codes, got)
        with open(space, "rb") as f:
            assert f.read() == saved, "the space was written"
        assert os.listdir(folder) == ["lone.vspace"], os.listdir(folder)
        assert "lone marker" not in d.output()
        assert d.call("load_vault", {"filename": space, "password": "ab"}) == {"ok": "[]"}
        # A long text goes in pieces; one whose pair straddles a piece's end arrives whole.
        same = d.run("""const [space, done] = arguments; const ipc = window.__TOLVASSE_IPC__;
          const text = 'x'.repeat((1 << 20) - 1) + String.fromCodePoint(0x1F600) + '雪'.repeat(1 << 20) + 'end';
          ipc.invoke('save_vault', {filename: space, password: 'ab', content: text})
            .then(() => ipc.invoke('load_vault', {filename: space, password: 'ab'}))
            .then(v => done(v === text), e => done(String(e)));""", space)
        assert same is True, same
    finally:
        d.quit()


def decided(d):
    """Returns once the shell has decided on the navigations the page started so far. A page's
    navigation asks the shell before it loads anything: a frame's at once, a script's from a
    timer the page has already set. A call the page makes from a timer set after those goes
    to the shell on the same channel behind the question, and the shell answers the question
    on the spot, so the call's answer comes after the decision, and a refused navigation
    leaves nothing behind to happen later."""
    got = d.run("""const done = arguments[0];
      setTimeout(() => window.__TOLVASSE_IPC__.invoke('plugin:app|version')
        .then(done, (e) => done(String(e))), 0);""")
    assert got == "1.0.4", got


def case_navigation_rule(env):
    d = k.Driver(env)
    try:
        d.wait_page()
        origin = d.run("arguments[0](location.href)")
        assert origin == "tolvasse://localhost/index.html", origin
        tries = [
            "location.href = 'file:///etc/passwd'",
            "location.href = 'https://example.org/'",
            "window.open('https://example.org/') === null || true",
            "document.body.insertAdjacentHTML('beforeend', "
            "'<a id=x href=\"https://example.org/\" target=_blank>x</a>'); document.getElementById('x').click()",
            "location.href = 'data:text/html,<p>other</p>'",
        ]
        for script in tries:
            d.run(f"try {{ {script}; }} catch (e) {{}} arguments[0]()")
            decided(d)
            d.wait_page()
            assert d.run("arguments[0](location.href)") == origin, script
        # A frame of another origin never loads, so it never reaches the transport.
        d.run("""const f = document.createElement('iframe'); f.id = 'f'; f.src = 'https://example.org/';
                 document.body.appendChild(f); arguments[0]()""")
        decided(d)
        assert d.run("arguments[0](document.getElementById('f').contentWindow.location.href)") in (
            "about:blank", ""), "frame loaded"
        # Unknown asset paths answer 404; nothing reaches the file system.
        statuses = d.run("""const done = arguments[0];
          Promise.all(['/index.html', '/nope.js', '/../../etc/passwd', '/%2e%2e/etc/passwd', '/assets/']
            .map(p => fetch(p).then(r => r.status, () => 'failed'))).then(done);""")
        assert statuses[0] == 200 and all(s == 404 for s in statuses[1:]), statuses
    finally:
        d.quit()


def window_id():
    return k.find_window("--onlyvisible", "--name", "^Tolvasse$")


def geometry(wid):
    out = k.xdotool("getwindowgeometry", "--shell", wid)
    return dict(line.split("=") for line in out.splitlines())


def case_window_state(env):
    p = k.launch(env)
    try:
        wid = window_id()
        g = geometry(wid)
        assert (g["WIDTH"], g["HEIGHT"]) == ("800", "600"), g
        # Once the server has the new size (--sync), the size's configure event is queued for
        # the program ahead of the close request that alt+F4 makes openbox send later, and the
        # program handles its events in order: the size it keeps is the new one.
        k.xdotool("windowsize", "--sync", wid, "640", "480")
        k.xdotool("windowactivate", "--sync", wid)
        k.xdotool("key", "alt+F4")
        assert p.wait(20) == 0
    finally:
        if p.poll() is None:
            p.kill()
    state_file = os.path.join(env.app_data, ".window-state.json")
    with open(state_file) as f:
        saved = json.load(f)["main"]
    assert (saved["width"], saved["height"]) == (640, 480), saved
    assert saved["visible"] is True and saved["maximized"] is False, saved
    p = k.launch(env)
    try:
        g = geometry(window_id())
        assert (g["WIDTH"], g["HEIGHT"]) == ("640", "480"), g
    finally:
        p.terminate()
        p.wait(10)


def case_storage_persists(env):
    d = k.Driver(env)
    try:
        d.wait_page()
        d.run("localStorage.setItem('tolvasse-it', 'kept \u2744'); arguments[0]()")
    finally:
        d.quit()
    d = k.Driver(env)
    try:
        d.wait_page()
        assert d.run("arguments[0](localStorage.getItem('tolvasse-it'))") == "kept \u2744"
    finally:
        d.quit()


def case_no_display(env):
    # A first launch without a display says so and ends at once, never hangs.
    p = k.launch(env, extra_env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
    code = p.wait(30)
    err = p.stderr.read()
    assert code == 101, (code, err)
    assert "error while building the application: cannot open a display" in err, err


def case_real_dialog(env):
    # One real GTK dialog, answered with the keyboard.
    d = k.Driver(env)
    try:
        d.wait_page()
        d.run("""window.__answer = 'pending';
          window.__TOLVASSE_IPC__.invoke('plugin:dialog|ask', {message: 'Switch now?', title: 'IT Ask',
            kind: 'warning', yesButtonLabel: 'Switch', noButtonLabel: 'Stay'})
            .then(v => { window.__answer = v; }, e => { window.__answer = 'error ' + e; });
          arguments[0]()""")
        wid = k.find_window("--onlyvisible", "--name", "^IT Ask$")
        # The loop keeps running while the dialog is up.
        assert d.call("plugin:app|version") == {"ok": "1.0.4"}
        k.xdotool("windowactivate", "--sync", wid)
        k.xdotool("key", "Escape")
        k.wait_for(lambda: d.run("arguments[0](window.__answer)") != "pending", what="the answer")
        assert d.run("arguments[0](window.__answer)") is False
    finally:
        d.quit()


def case_scripted_dialogs(env):
    answers = os.path.join(env.root, "answers.txt")
    with open(answers, "w") as f:
        f.write('"/tmp/chosen.vspace"\nnull\ntrue\nfalse\nnull\n')
    d = k.Driver(env, extra_env={"TOLVASSE_TEST_DIALOG_ANSWERS": answers})
    try:
        d.wait_page()
        filters = {"filters": [{"name": "VeskelSpace", "extensions": ["vspace"]}]}
        assert d.call("plugin:dialog|open", {"options": filters}) == {"ok": "/tmp/chosen.vspace"}
        assert d.call("plugin:dialog|save", {"options": filters}) == {"ok": None}
        assert d.call("plugin:dialog|ask", {"message": "m"}) == {"ok": True}
        assert d.call("plugin:dialog|confirm", {"message": "m"}) == {"ok": False}
        assert d.call("plugin:dialog|message", {"message": "m", "kind": "error"}) == {"ok": None}
        assert "error" in d.call("plugin:dialog|message", {"message": "m"})
    finally:
        d.quit()


def case_no_bus_hand_off(env):
    # With no session bus every launch would become a running instance; the per-user socket
    # hands the later launch over instead.
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/tolvasse-no-bus"}
    p = k.launch(env, extra_env=no_bus)
    out = k.Output(p)
    try:
        window_id()
        later = k.launch(env, "e.vspace", extra_env=dict(no_bus, DISPLAY=""))
        assert later.wait(30) == 0, later.stderr.read()
        out.wait_line("[Vorn SingleInstance] 收到新实例参数: e.vspace")
    finally:
        p.terminate()
        p.wait(20)
        out.finish()


def case_automation_needs_both(env):
    # Either half alone accepts no automation, and an inherited inspector address opens
    # no port.
    for args, extra in ((["--automation"], {}), ([], {"TOLVASSE_AUTOMATION": "1"})):
        port = k.free_port()
        extra = dict(extra, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
        p = k.launch(env, *args, extra_env=extra)
        out = k.Output(p)
        try:
            window_id()
            # The web context opens the inspector's port when it is made, before the page
            # loads; the page has loaded and made its start-up choice once it says so.
            k.wait_for(lambda: DECIDED in out.text(), what="the page's start-up choice")
            with k.socket.socket() as s:
                refused = s.connect_ex(("127.0.0.1", port)) != 0
            assert refused, (args, extra)
        finally:
            p.terminate()
            p.wait(20)
            out.finish()


DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")


def drag(what, point, release_inside=True):
    """Drags `what` (drag_source.py's arguments) from the drag source to the screen `point`
    on the program's window, waits there until the window accepts it (it has the dragged
    data then), and drops it there; or, with release_inside=False, takes it back over the
    source, out of the window, and lets go there. Returns the source's lines once the drag
    has ended."""
    src = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, *what], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    said = k.Output(src)
    try:
        sg = geometry(k.find_window("--onlyvisible", "--name", "^tolvasse drag source$"))
        sx, sy = int(sg["X"]) + 100, int(sg["Y"]) + 100
        tx, ty = point
        # The server handles the pointer's steps in order, so the press lands on the button.
        k.xdotool("mousemove", str(sx), str(sy))
        k.xdotool("mousedown", "1")
        steps = itertools.count(1)

        def step_until(line, point):
            # One more pointer step each round: GTK begins a drag, and tells the target where
            # it is, on pointer motion.
            i = next(steps)
            x, y = point(i)
            k.xdotool("mousemove", str(x), str(y))
            return line in said.lines()

        k.wait_for(lambda: step_until("drag-begin", lambda i: (sx + min(i, 10) * 30 + i % 2,
                                                                sy + min(i, 10) * 20)),
                   what="the drag to begin")
        # Over the window: the web view fetches the data and accepts the drag; a drop before
        # that would be refused.
        k.wait_for(lambda: step_until("accepted", lambda i: (tx + i % 2 * 4, ty + i % 2 * 4)),
                   what="the window accepting the drag")
        if not release_inside:
            # Out again: once the source hears that no target takes it, it has left the window.
            k.wait_for(lambda: said.lines()[-1] == "refused" or
                       step_until("never", lambda i: (sx + i % 2, sy)),
                       what="the drag leaving the window")
        k.xdotool("mouseup", "1")
        k.wait_for(lambda: any(line.startswith("ended") for line in said.lines()),
                   what="the end of the drag")
        return said.lines()
    finally:
        src.terminate()
        src.wait(20)
        said.finish()


def centre_of(d, wid, css):
    """The screen point at the middle of the page's first element that `css` selects."""
    g = geometry(wid)
    x, y = d.run("""const b = document.querySelector(arguments[0]).getBoundingClientRect();
      arguments[1]([b.x + b.width / 2, b.y + b.height / 2]);""", css)
    return int(g["X"]) + int(x), int(g["Y"]) + int(y)


def case_file_drop(env):
    # Files dragged from outside onto the window reach the page as the shell's
    # file-drop event and as nothing else: no address typed into a note or a field, no
    # navigation, and the source is never asked to delete them. Text keeps the web view's
    # own drop, and a file drag that went elsewhere leaves nothing behind for the next drop.
    folder = os.path.join(env.root, "with space")
    os.makedirs(folder)
    space = os.path.join(folder, "a.vspace")
    text_file = os.path.join(env.root, "b.txt")
    image = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../web/public/logo.png")
    image = os.path.realpath(image)
    answers = os.path.join(env.root, "answers.txt")
    with open(answers, "w") as f:
        f.write("false\n" * 4)  # the switch question for a space dropped on a note: Cancel
    d = k.Driver(env, extra_env={"TOLVASSE_TEST_DIALOG_ANSWERS": answers})
    try:
        d.wait_page()
        handshake_done(d)
        d.run("""const done = arguments[0]; window.__drops = [];
          window.__TOLVASSE_IPC__.listen('tolvasse://file-drop', e => window.__drops.push(e.payload))
            .then(() => done());""")
        wid = window_id()

        def drops():
            decided(d)  # whatever the drop sent the page has reached it
            return d.run("arguments[0](window.__drops)")

        def editor():
            return d.run("arguments[0](document.querySelector('.ProseMirror').innerHTML)")

        def dropped_file(uris, css, paths):
            before = len(drops())
            said = drag(uris, centre_of(d, wid, css))
            assert "delete asked" not in said, said
            assert said[-1] == "ended ['GDK_ACTION_COPY']", said
            got = drops()[before:]
            if paths:
                assert len(got) == 1 and got[0]["paths"] == paths, got
                assert set(got[0]["position"]) == {"x", "y"}, got
            else:
                assert got == [], got
            assert d.run("arguments[0](location.href)") == "tolvasse://localhost/index.html"

        # The lock screen's password field (the form that creates the first space): both
        # files are announced, the page acts on neither (the first is no space), and the
        # fields stay empty.
        field = "input[type=password]"
        fields = k.wait_for(lambda: len(d.elements(field)) == 2 and d.elements(field),
                            what="the form that creates a space")
        dropped_file(["file://" + quote(text_file), "file://" + quote(space)], field,
                     [text_file, space])
        assert d.run("arguments[1]([...document.querySelectorAll(arguments[0])]"
                     ".map(e => e.value))", field) == ["", ""]
        for f in fields:
            d.type_into(f, "drop test password")
        d.click(d.elements("button[type=submit]")[0])
        k.wait_for(lambda: d.elements(".ProseMirror"), what="the editor")
        note = editor()

        # A note: another space (its switch question answered Cancel), an image file, and a
        # file whose name is not UTF-8 (refused: nothing announced, the drop taken all the
        # same) put nothing into the note.
        other = os.path.join(env.root, "other.vspace")
        dropped_file(["file://" + quote(other)], ".ProseMirror", [other])
        dropped_file(["file://" + quote(image)], ".ProseMirror", [image])
        latin1 = "file://" + quote(env.root) + "/caf%E9.txt"
        dropped_file([latin1], ".ProseMirror", [])
        assert f"[Vorn FileDrop] 已忽略非 UTF-8 路径: {env.root}/caf\\xe9.txt\n" in d.output()
        # The sidebar.
        titles = d.run("arguments[0]([...document.querySelectorAll('aside button')]"
                       ".map(b => b.textContent))")
        dropped_file(["file://" + quote(text_file)], "aside", [text_file])
        assert d.run("arguments[0]([...document.querySelectorAll('aside button')]"
                     ".map(b => b.textContent))") == titles
        assert editor() == note, editor()

        # Text, and a link as a browser offers it (a URI list that names no file), are the
        # web view's to drop, and the editor takes them in.
        before = len(drops())
        drag(["--text", "dropped words"], centre_of(d, wid, ".ProseMirror"))
        k.wait_for(lambda: "dropped words" in editor(), what="the dropped text in the note")
        drag(["https://example.org/dropped-link"], centre_of(d, wid, ".ProseMirror"))
        k.wait_for(lambda: "example.org/dropped-link" in editor(), what="the dropped link")
        assert drops()[before:] == [], drops()
        # A file drag taken out of the window again and let go elsewhere: the next drop, of
        # text, is text, and no event tells of the file.
        said = drag(["file://" + quote(text_file)], centre_of(d, wid, ".ProseMirror"),
                    release_inside=False)
        assert "failed" in said, said
        drag(["--text", "more words"], centre_of(d, wid, ".ProseMirror"))
        k.wait_for(lambda: "more words" in editor(), what="the second text in the note")
        assert drops()[before:] == [], drops()
        assert "file://" not in editor(), editor()
    finally:
        d.quit()


STEPS_IN_ORDER = ("main", "context built", "plugin set up: single-instance", "gtk init",
                  "web context", "event loop ready", "load_uri", "start-up hook run",
                  "password field visible and focused")


def case_startup_timeline(env):
    # Asked for, the timeline shows start-up's steps in their order, the lock screen's
    # password field at the end, and the key-derivation arena warmed only after loading began.
    space = os.path.join(env.home, "t.vspace")
    p = k.launch(env, space, extra_env={"TOLVASSE_STARTUP_TIMELINE": "1"})
    steps = []

    def read():
        for line in p.stderr:
            m = re.match(r"startup-timeline +\S+ ms mono=\S+ (.*)$", line.rstrip("\n"))
            if m:
                steps.append(m.group(1))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        k.wait_for(lambda: "password field visible and focused" in steps, timeout=60,
                   what="the lock screen's password field")
        k.wait_for(lambda: "key-derivation arena warmed" in steps, what="the warmed arena")
    finally:
        p.terminate()
        p.wait(20)
        reader.join(10)
    seen = [s for s in steps if s in STEPS_IN_ORDER]
    assert seen == list(STEPS_IN_ORDER), steps
    assert steps.index("key-derivation arena warmed") > steps.index("load_uri"), steps
    # Not asked for: not a line of it.
    # The timeline is on or off for the whole run, and on, its "main" line is written (and
    # flushed) first thing, long before the window exists. Once the window is there, a
    # timeline that was on has written lines; the page's start-up choice on top shows that the
    # page-side steps are past too.
    p = k.launch(env, space)
    out = k.Output(p)
    try:
        k.find_window("--pid", str(p.pid))
        k.wait_for(lambda: DECIDED in out.text(), what="the page's start-up choice")
    finally:
        p.terminate()
        p.wait(20)
        out.finish()
    err = out.text("stderr")
    assert "startup-timeline" not in err, err


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    k.BINARY = os.environ.get("TOLVASSE_BINARY") or sys.argv[2]
    k.window_manager()
    env = k.Env()
    try:
        CASES[sys.argv[1]](env)
        print(f"{sys.argv[1]}: ok")
    finally:
        env.cleanup()
