// End-to-end harness: drives the real Tolvasse program through WebKitWebDriver on a virtual
// display. Every launch is isolated: its own HOME, XDG data/config/cache/runtime folders (with
// a user-dirs.dirs naming a Documents folder), working directory and private session bus, so
// a test never meets a user's instance or another test's data.
//
// Use from a test file (tests/e2e/cases/*.test.mjs, node:test):
//
//   import { launch, createProfile } from '../lib/harness.mjs';
//   const app = await launch({ args: ['a.vspace'], dialogAnswers: ['/tmp/x.vspace', true] });
//   t.after(() => app.close());
//   await app.waitForTransport();                          // window.__TOLVASSE_IPC__ exists
//   const reply = await app.invoke('frontend_is_ready');   // {ok: true, value} | {ok: false, error}
//   await app.waitForStdout(/\[Vorn Boot\]/);              // the program's standard output
//   await app.waitForWindowTitle('Tolvasse');              // the GTK window's title (xdotool)
//   const second = await app.launchSecond(['b.vspace']);   // {code, signal, stdout, stderr}
//
// launch(options) -> Promise<App>; options (all optional):
//   binary          program to start; default $TOLVASSE_BINARY (run.mjs sets it from --binary)
//   args            extra arguments after "--automation"
//   automationArg   false: leave "--automation" out (automation must then be refused)
//   automationEnv   false: leave TOLVASSE_AUTOMATION=1 out of the environment
//   browserName     capability browserName; default "Tolvasse", null leaves it out
//   profile         a createProfile() result to reuse (e.g. storage across restarts); the
//                   caller then owns it (profile.remove()); default: a fresh one per launch
//   dialogAnswers   array of answers (path string or null, true/false, null), one JSON value a
//                   line in a file named by TOLVASSE_TEST_DIALOG_ANSWERS
//   env             extra environment for WebKitWebDriver and so for the program
//   startTimeoutMs  how long session creation may take (default 60000)
//
// App:
//   driver                    the selenium-webdriver WebDriver of the session
//   profile                   {root, home, dataHome, configHome, cacheHome, runtimeDir,
//                              documents, cwd, dataFolder, answersFile, remove()}
//   env                       the environment the program runs with (display, bus, folders)
//   stdout, stderr            arrays of lines so far (the program's output reaches the
//                             driver's, which the harness reads)
//   waitForStdout(pattern, {timeoutMs})   -> the first matching line (string or RegExp)
//   invoke(cmd, args)         the page's transport call -> {ok, value} or {ok: false, error}
//   waitForTransport({timeoutMs})
//   programPid()              pid of the program started by the driver (or null)
//   windowId()                X window id of the program's visible window (or null)
//   windowTitle()             the GTK window's title (null while there is no window)
//   waitForWindowTitle(expected, {timeoutMs})  string or RegExp
//   onWindow(fn, {timeoutMs}) -> fn(windowId)'s result, retried while the window is not
//                             there yet or vanished under the call
//   findWindow(searchArgs, {timeoutMs})  -> the first id `xdotool search ...searchArgs`
//                             finds, polled with a deadline (never xdotool's own --sync)
//   xdotool(...args)          runs xdotool on the test display -> stdout text; throws, with
//                             `vanished` set when a window went away under the call
//   screenshot(file)          the whole display as PNG (ImageMagick import -window root)
//   pageScreenshot(file)      the web view's own screenshot as PNG (WebDriver)
//   launchSecond(args, {env, cwd, timeoutMs})  a later launch of the same binary with the
//                             same environment, folders and bus -> {code, signal, stdout, stderr}
//   appendDialogAnswers(values)   more scripted answers while it runs
//   close()                   ends the session, the program, the driver and the bus
//
// Also exported: createProfile({steadyCaret}), startDisplay({compositing}) (Xvfb + openbox, and
// with `compositing` xcompmgr; run.mjs starts one per pass and passes it in TOLVASSE_E2E_DISPLAY,
// and TOLVASSE_E2E_COMPOSITED=1 when it has a compositing manager; a test file run on its own
// starts its own, which shutdown() stops: call it from an after() hook), onCompositedDisplay()
// (whether the cases run on a display with a compositing manager), sleep(ms), withTimeout(promise, ms),
// waitFor(fn, {timeoutMs, intervalMs, message}) (resolves with fn's first truthy result;
// message may be a function, asked at the deadline).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const IDENTIFIER = 'com.quorvane.tolvasse';
const DRIVER = process.env.TOLVASSE_WEBDRIVER || '/usr/bin/WebKitWebDriver';

// Processes this harness started, ended on exit even when a test fails midway.
const children = new Set();
process.on('exit', () => {
  for (const child of children) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's result, or a rejection after `ms`; the timer never outlives the promise.
export function withTimeout(promise, ms, message) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message || `timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export async function waitFor(fn, { timeoutMs = 10000, intervalMs = 100, message } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > deadline) {
      const why = (typeof message === 'function' ? message() : message) || 'condition';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${why}` +
        (lastError ? ` (last error: ${lastError.message || lastError})` : ''));
    }
    await sleep(intervalMs);
  }
}

function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

function alive(child) {
  return child && child.exitCode === null && child.signalCode === null;
}

async function stop(child, { graceMs = 3000 } = {}) {
  if (!alive(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const done = await withTimeout(exited, graceMs).then(() => true, () => false);
  if (!done && alive(child)) {
    child.kill('SIGKILL');
    await exited;
  }
}

// Collects a stream's lines into `lines` and wakes waiters.
function lineReader(stream, lines, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let nl;
    while ((nl = rest.indexOf('\n')) >= 0) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      lines.push(line);
      onLine(line);
    }
  });
  stream.on('end', () => {
    if (rest) {
      lines.push(rest);
      onLine(rest);
      rest = '';
    }
  });
}

// Xlib's own error handler ends xdotool with one of these when a window it looks at goes away
// during the call.
function vanishedWindow(stderr) {
  return /X Error of failed request/.test(stderr || '') &&
    /BadWindow|BadDrawable|BadMatch/.test(stderr);
}

function matches(line, pattern) {
  return typeof pattern === 'string' ? line.includes(pattern) : pattern.test(line);
}

// --- the display ---------------------------------------------------------------------------

// Whether a compositing manager holds the display's screen, as GTK sees it.
function composited(env) {
  const r = spawnSync('/usr/bin/python3', ['-c',
    'import gi; gi.require_version("Gdk", "3.0"); from gi.repository import Gdk; ' +
    'print(Gdk.Screen.get_default().is_composited())'], { env, encoding: 'utf8' });
  return r.status === 0 && r.stdout.trim() === 'True';
}

// Starts Xvfb on a free display with openbox (minimise, focus and dialogs need a window
// manager), and with `compositing` a compositing manager (xcompmgr) as well, so that windows
// are drawn off screen and the X server never asks for a covered part again. Returns
// {display, serverPid, composited, stop()}.
export async function startDisplay({ screen = '1280x1024x24', compositing = false } = {}) {
  const xvfb = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  let xvfbErr = '';
  xvfb.stderr.on('data', (d) => { xvfbErr += d; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${xvfbErr}`)));
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  const wmHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvasse-e2e-wm-'));
  const wm = track(spawn('openbox', ['--sm-disable'], {
    env: { ...env, HOME: wmHome, XDG_CONFIG_HOME: path.join(wmHome, '.config') },
    stdio: 'ignore',
  }));
  await waitFor(() => {
    const r = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' });
    return r.status === 0 && /window id/.test(r.stdout);
  }, { timeoutMs: 10000, message: 'openbox on ' + display });
  let cm = null;
  if (compositing) {
    cm = track(spawn('xcompmgr', [], { env, stdio: 'ignore' }));
    await waitFor(() => {
      if (!alive(cm)) throw new Error('xcompmgr ended');
      return composited(env);
    }, { timeoutMs: 10000, message: 'a compositing manager on ' + display });
  }
  return {
    display,
    serverPid: xvfb.pid,
    composited: compositing,
    async stop() {
      if (cm) await stop(cm);
      await stop(wm);
      await stop(xvfb);
      fs.rmSync(wmHome, { recursive: true, force: true });
    },
  };
}

// Whether the cases run on a display with a compositing manager.
export const onCompositedDisplay = () => process.env.TOLVASSE_E2E_COMPOSITED === '1';

let ownDisplay;
async function ensureDisplay() {
  if (process.env.TOLVASSE_E2E_DISPLAY) return process.env.TOLVASSE_E2E_DISPLAY;
  if (!ownDisplay) ownDisplay = startDisplay({ compositing: onCompositedDisplay() });
  return (await ownDisplay).display;
}

// --- per-test folders ---------------------------------------------------------------------

// With `steadyCaret`, the caret does not blink: the screen then changes only where the page
// does, for cases that compare captures of it.
export async function createProfile({ steadyCaret = false } = {}) {
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), 'tolvasse-e2e-'));
  const home = path.join(root, 'home');
  const p = {
    root,
    home,
    dataHome: path.join(home, '.local', 'share'),
    configHome: path.join(home, '.config'),
    cacheHome: path.join(home, '.cache'),
    runtimeDir: path.join(root, 'runtime'),
    documents: path.join(home, 'Documents'),
    cwd: path.join(root, 'work'),
    answersFile: path.join(root, 'dialog-answers.jsonl'),
  };
  p.dataFolder = path.join(p.dataHome, IDENTIFIER);
  for (const dir of [p.dataHome, p.configHome, p.cacheHome, p.documents, p.cwd]) {
    await fsp.mkdir(dir, { recursive: true });
  }
  await fsp.mkdir(p.runtimeDir, { mode: 0o700 });
  await fsp.writeFile(path.join(p.configHome, 'user-dirs.dirs'),
    'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  if (steadyCaret) {
    await fsp.mkdir(path.join(p.configHome, 'gtk-3.0'));
    await fsp.writeFile(path.join(p.configHome, 'gtk-3.0/settings.ini'), '[Settings]\ngtk-cursor-blink = false\n');
  }
  // A web process that is still exiting may write into the cache meanwhile (ENOTEMPTY): retry,
  // and never let a leftover temporary folder fail a test.
  p.remove = () =>
    fsp.rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }).catch((e) => {
      console.warn(`could not remove ${root}: ${e.message}`);
    });
  return p;
}

function profileEnv(profile, display, busAddress) {
  return {
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_CONFIG_HOME: profile.configHome,
    XDG_CACHE_HOME: profile.cacheHome,
    XDG_RUNTIME_DIR: profile.runtimeDir,
    // No accessibility bus of the user's session (it would be looked up on the real bus).
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
}

// A private session bus: {address, process}.
async function startBus() {
  const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'pipe'] }));
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
  });
  return { address, process: bus };
}

function httpOk(url) {
  return new Promise((resolve) => {
    const req = http.get(url, { agent: false }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on('error', () => resolve(false));
    req.setTimeout(2000, () => req.destroy());
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function readProc(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

// A process that exists and has not ended (a zombie has ended).
function running(pid) {
  const stat = readProc(`/proc/${pid}/stat`);
  return stat !== null && stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
}

function childPids(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readProc(`/proc/${entry}/stat`);
    if (!stat) continue;
    // The command may hold spaces and parentheses: the fields after the last ')' are fixed.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) === pid) out.push(Number(entry));
  }
  return out;
}

// --- launching ----------------------------------------------------------------------------

export async function launch(options = {}) {
  const binary = options.binary || process.env.TOLVASSE_BINARY;
  if (!binary) throw new Error('no program: pass {binary} or set TOLVASSE_BINARY (run.mjs --binary)');
  const binaryPath = fs.realpathSync(binary);
  const display = await ensureDisplay();
  const ownsProfile = !options.profile;
  const profile = options.profile || (await createProfile());
  const bus = await startBus();
  const port = await freePort();

  const env = { ...process.env, ...profileEnv(profile, display, bus.address) };
  delete env.WEBKIT_INSPECTOR_SERVER;
  if (options.automationEnv !== false) env.TOLVASSE_AUTOMATION = '1';
  else delete env.TOLVASSE_AUTOMATION;
  if (options.dialogAnswers) {
    await fsp.writeFile(profile.answersFile,
      options.dialogAnswers.map((v) => JSON.stringify(v) + '\n').join(''));
    env.TOLVASSE_TEST_DIALOG_ANSWERS = profile.answersFile;
  } else {
    delete env.TOLVASSE_TEST_DIALOG_ANSWERS;
  }
  Object.assign(env, options.env || {});

  const stdout = [];
  const stderr = [];
  const waiters = new Set();
  const wake = () => { for (const w of waiters) w(); };
  const driverProcess = track(spawn(DRIVER, [`--port=${port}`], {
    cwd: profile.cwd, env, stdio: ['ignore', 'pipe', 'pipe'],
  }));
  lineReader(driverProcess.stdout, stdout, wake);
  lineReader(driverProcess.stderr, stderr, wake);
  if (process.env.TOLVASSE_E2E_VERBOSE) {
    driverProcess.stdout.on('data', (d) => process.stderr.write(`[program] ${d}`));
    driverProcess.stderr.on('data', (d) => process.stderr.write(`[program:err] ${d}`));
  }

  const app = {
    driver: null,
    profile,
    env,
    stdout,
    stderr,
    binary: binaryPath,
    closed: false,
  };

  app.programPid = () => {
    if (app.pid && running(app.pid)) return app.pid;
    for (const pid of childPids(driverProcess.pid)) {
      let exe = null;
      try { exe = fs.realpathSync(`/proc/${pid}/exe`); } catch { /* gone */ }
      if (exe === binaryPath) {
        app.pid = pid;
        return pid;
      }
    }
    return null;
  };
  const cleanup = async () => {
    // The program is the driver's child; find it before the driver goes, so that a program
    // that never joined a session is ended too.
    app.programPid();
    await stop(driverProcess);
    const pid = app.pid;
    if (pid && running(pid)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await stop(bus.process);
    if (ownsProfile && !process.env.TOLVASSE_E2E_KEEP) await profile.remove();
  };

  try {
    const url = `http://127.0.0.1:${port}`;
    await waitFor(async () => {
      if (!alive(driverProcess)) throw new Error(`WebKitWebDriver ended: ${stderr.join('\n')}`);
      return httpOk(`${url}/status`);
    }, { timeoutMs: 15000, message: 'WebKitWebDriver' });

    const caps = {
      'webkitgtk:browserOptions': {
        binary: binaryPath,
        args: [...(options.automationArg === false ? [] : ['--automation']), ...(options.args || [])],
      },
    };
    const browserName = options.browserName === undefined ? 'Tolvasse' : options.browserName;
    if (browserName !== null) caps.browserName = browserName;
    // No kept-alive connections: they would hold the test process open after the driver ends.
    const executor = new Executor(new HttpClient(url, new http.Agent({ keepAlive: false })));
    const driver = WebDriver.createSession(executor, new Capabilities(caps));
    const timeoutMs = options.startTimeoutMs ?? 60000;
    await withTimeout(driver.getSession(), timeoutMs, `no session within ${timeoutMs} ms`);
    app.driver = driver;
    app.programPid();
  } catch (err) {
    const out = [...stdout, ...stderr].slice(-40).join('\n');
    await cleanup();
    err.message += `\n--- program/driver output (last lines) ---\n${out}`;
    throw err;
  }


  app.waitForStdout = (pattern, { timeoutMs = 10000 } = {}) => {
    const found = () => stdout.find((line) => matches(line, pattern));
    const now = found();
    if (now !== undefined) return Promise.resolve(now);
    return new Promise((resolve, reject) => {
      const check = () => {
        const line = found();
        if (line !== undefined) {
          clearTimeout(timer);
          waiters.delete(check);
          resolve(line);
        }
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`no output line matching ${pattern} within ${timeoutMs} ms; ` +
          `stdout so far:\n${stdout.join('\n')}`));
      }, timeoutMs);
      waiters.add(check);
    });
  };

  app.invoke = (cmd, args = {}) => app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__TOLVASSE_IPC__;
    if (!ipc) { done({ ok: false, error: 'no transport' }); return; }
    ipc.invoke(arguments[0], arguments[1]).then(
      (value) => done({ ok: true, value: value === undefined ? null : value }),
      (e) => done({ ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e) }));
  `, cmd, args);

  app.waitForTransport = ({ timeoutMs = 15000 } = {}) => waitFor(
    () => app.driver.executeScript('return typeof window.__TOLVASSE_IPC__ === "object" && ' +
      'window.__TOLVASSE_IPC__ !== null && typeof window.__TOLVASSE_IPC__.invoke === "function"'),
    { timeoutMs, message: 'window.__TOLVASSE_IPC__' });

  app.xdotool = (...args) => {
    const r = spawnSync('xdotool', args,
      { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 30000 });
    if (r.error) throw new Error(`xdotool ${args.join(' ')}: ${r.error.message}`);
    if (r.status !== 0) {
      const err = new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.status}`);
      err.vanished = vanishedWindow(r.stderr);
      throw err;
    }
    return r.stdout.trim();
  };

  app.findWindow = (searchArgs, { timeoutMs = 10000 } = {}) => {
    const args = searchArgs.filter((a) => a !== '--sync');
    return waitFor(() => {
      try {
        return app.xdotool('search', ...args).split('\n').filter(Boolean)[0] || null;
      } catch (err) {
        if (err.vanished || /^xdotool [^:]*: 1$/.test(err.message)) return null;  // none yet
        throw err;
      }
    }, { timeoutMs, message: `a window (search ${args.join(' ')})` });
  };

  app.windowId = () => {
    const pid = app.programPid();
    if (!pid) return null;
    let ids = [];
    try {
      ids = app.xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
    } catch {
      return null;  // xdotool exits 1 when nothing matches, or a window vanished meanwhile
    }
    return ids[0] || null;
  };

  // The visible window can be one that goes away between the search and the call (a popup
  // the toolkit maps for a moment): the call is then made again on the window found next.
  app.onWindow = (fn, { timeoutMs = 10000 } = {}) => waitFor(() => {
    const id = app.windowId();
    if (!id) return null;
    try {
      return fn(id);
    } catch (err) {
      if (err.vanished) return null;
      throw err;
    }
  }, { timeoutMs, message: 'the program\'s window' });

  app.windowTitle = () => {
    const id = app.windowId();
    if (!id) return null;
    try {
      return app.xdotool('getwindowname', id);
    } catch (err) {
      if (err.vanished) return null;
      throw err;
    }
  };

  app.waitForWindowTitle = (expected, { timeoutMs = 10000 } = {}) => {
    let last = null;
    return waitFor(() => {
      const title = app.windowTitle();
      last = title;
      if (title === null) return null;
      return (typeof expected === 'string' ? title === expected : expected.test(title)) ? title : null;
    }, { timeoutMs, message: () => `window title ${expected} (now ${last})` });
  };

  app.screenshot = async (file) => {
    const r = spawnSync('import', ['-window', 'root', `png:${file}`],
      { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`import: ${r.stderr}`);
    return file;
  };

  app.pageScreenshot = async (file) => {
    const data = await app.driver.takeScreenshot();
    await fsp.writeFile(file, Buffer.from(data, 'base64'));
    return file;
  };

  app.launchSecond = (args = [], { env: extra = {}, cwd = profile.cwd, timeoutMs = 20000 } = {}) =>
    new Promise((resolve, reject) => {
      const secondEnv = { ...env, ...extra };
      const child = track(spawn(binaryPath, args, { cwd, env: secondEnv, stdio: ['ignore', 'pipe', 'pipe'] }));
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { err += d; });
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`second launch did not end within ${timeoutMs} ms\n${out}\n${err}`));
      }, timeoutMs);
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout: out, stderr: err });
      });
    });

  app.appendDialogAnswers = async (values) => {
    if (!env.TOLVASSE_TEST_DIALOG_ANSWERS) {
      throw new Error('launch with dialogAnswers (even []) to script dialogs');
    }
    await fsp.appendFile(profile.answersFile, values.map((v) => JSON.stringify(v) + '\n').join(''));
  };

  app.close = async () => {
    if (app.closed) return;
    app.closed = true;
    if (app.driver) {
      await withTimeout(app.driver.quit(), 5000).catch(() => {});
    }
    // The program ends when its window closes; give it a moment before the driver goes.
    const pid = app.pid;
    if (pid) await waitFor(() => !running(pid), { timeoutMs: 5000 }).catch(() => {});
    await cleanup();
  };

  return app;
}

// Stops the display this process started for itself (test files run without run.mjs).
export async function shutdown() {
  if (ownDisplay) {
    const d = await ownDisplay;
    ownDisplay = undefined;
    await d.stop();
  }
}
