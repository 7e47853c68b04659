#!/usr/bin/env python3
"""Cold start of the program against the start-up floor (bench_startup_floor), started the same
way: one Xvfb display with openbox for the whole run, a fresh session bus (dbus-run-session) and
fresh HOME and XDG folders for every start, rounds alternating which one starts first.

The time counted is from just before the process is spawned to the moment the page's password
field has the focus and has been drawn; both programs report that moment on the monotonic clock
(the program through its start-up timeline, TOLVASSE_STARTUP_TIMELINE=1).

  bench/startup.py --program build/bench/tolvasse \
                   --floor build/bench/bench/bench_startup_floor [--rounds 8] [--against <program>]

With --against another build of the program is started in every round as well, so a change is
measured beside what it changes, on the same machine at the same time.
"""

import argparse
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

READY_PROGRAM = "password field visible and focused"
LINE = re.compile(r"startup-timeline\s+\S+ ms mono=([0-9.]+) (.*)$")
FLOOR_LINE = re.compile(r"startup-floor (\S+) mono=([0-9.]+)$")


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    display = ":" + number.decode().strip()
    wm = None
    if shutil.which("openbox"):
        wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    return display, [p for p in (wm, xvfb) if p]


def fresh_env(display, root):
    dirs = {k: os.path.join(root, k.lower()) for k in
            ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
    for d in dirs.values():
        os.makedirs(d, mode=0o700)
    os.makedirs(os.path.join(dirs["HOME"], "Documents"))
    with open(os.path.join(dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TOLVASSE_", "DBUS_", "WAYLAND", "XDG_"))}
    env.update(dirs, DISPLAY=display)
    return env


def one_start(kind, binary, display, timeout):
    """Milliseconds from spawn to the ready line, and the program's timeline (step -> ms)."""
    root = tempfile.mkdtemp(prefix=f"tolvasse-startup-{kind}-")
    try:
        env = fresh_env(display, root)
        args = [binary]
        if kind != "floor":
            env["TOLVASSE_STARTUP_TIMELINE"] = "1"
            args.append(os.path.join(env["HOME"], "Documents", "space.vspace"))
        t0 = time.monotonic_ns() / 1e6
        proc = subprocess.Popen(["dbus-run-session", "--", *args], cwd=env["HOME"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True)
        steps, ready = {}, None
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(x) for x in proc.stdout] and None,
                         daemon=True).start()
        deadline = time.monotonic() + timeout
        try:
            while ready is None and time.monotonic() < deadline:
                try:
                    line = lines.get(timeout=max(0.01, deadline - time.monotonic()))
                except queue.Empty:
                    break
                m = LINE.search(line) if kind != "floor" else FLOOR_LINE.search(line)
                if m:
                    step, mono = (m.group(2), m.group(1)) if kind != "floor" else m.groups()
                    steps.setdefault(step, float(mono) - t0)
                    if step == (READY_PROGRAM if kind != "floor" else "ready"):
                        ready = steps[step]
        finally:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        if ready is None:
            raise SystemExit(f"{kind}: no ready line within {timeout} s")
        return ready, steps
    finally:
        shutil.rmtree(root, ignore_errors=True)


def summary(values):
    return (f"min {min(values):7.1f}  median {statistics.median(values):7.1f}  "
            f"max {max(values):7.1f} ms")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--timeline", action="store_true", help="print the program's median timeline")
    ap.add_argument("--against", help="another build of the program, started in every round too")
    a = ap.parse_args()
    a.program, a.floor = os.path.abspath(a.program), os.path.abspath(a.floor)
    binaries = {"floor": a.floor, "program": a.program}
    if a.against:
        binaries["against"] = os.path.abspath(a.against)
    kinds = list(binaries)
    if a.rounds < 1:
        raise SystemExit("--rounds must be at least 1")
    display, helpers = start_display()
    times = {k: [] for k in kinds}
    timelines = {k: [] for k in kinds}
    try:
        # One start of each first, not counted: the disk cache then holds every program's files.
        for kind in kinds:
            one_start(kind, binaries[kind], display, a.timeout)
        for r in range(a.rounds):
            order = kinds if r % 2 == 0 else kinds[::-1]
            for kind in order:
                ms, steps = one_start(kind, binaries[kind], display, a.timeout)
                times[kind].append(ms)
                timelines[kind].append(steps)
            print(f"round {r + 1}: " + "  ".join(f"{k} {times[k][-1]:7.1f} ms" for k in kinds),
                  file=sys.stderr)
    finally:
        for p in helpers:
            p.terminate()
            p.wait()
    print(f"floor   (empty page, focusable field): {summary(times['floor'])}")
    print(f"program (lock screen, focusable field): {summary(times['program'])}")
    if a.against:
        print(f"against (lock screen, focusable field): {summary(times['against'])}")
    fm = statistics.median(times["floor"])
    for kind in kinds[1:]:
        km = statistics.median(times[kind])
        print(f"ratio {kind}/floor: median {km / fm:.2f}  min {min(times[kind]) / min(times['floor']):.2f}"
              f"  max {max(times[kind]) / max(times['floor']):.2f}  (goal <= 1.30)")
    if a.timeline:
        for kind in kinds:
            print(f"{kind} timeline, median ms since spawn:")
            names = {step for t in timelines[kind] for step in t}
            rows = [(statistics.median([t[s] for t in timelines[kind] if s in t]), s)
                    for s in names]
            for ms, step in sorted(rows):
                print(f"  {ms:8.1f}  {step}")


if __name__ == "__main__":
    main()
