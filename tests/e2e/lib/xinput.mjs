// Real X input for the end-to-end cases: a space prepared through the host and unlocked, page
// points on the X screen, and a clipboard owned by a small X client of the test's own
// (clipboard_owner.py, GTK through python3-gi), as a desktop program owns it.
//
//   const { app, p } = await openSpace(t, notes, password);   // launched, unlocked, editor shown
//                                 // (notes: the list, or async (writerApp) => list, e.g. to seal
//                                 // a veskel through the host first)
//   const { app, p, id } = await openSpace(t, notes, password, { steadyCaret: true, byKeys: true });
//                                 // the password typed into the window through XTest, as a user
//                                 // types it; `id` is the window's X id
//   const at = await screenPoint(app, element);               // the element's centre on screen
//   const there = await onScreen(app, { x, y });              // a page point on screen
//   const owner = await ownClipboard(app, ['image/png=/path/a.png']);  // see clipboard_owner.py
//   await owner.stop();
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Key } from 'selenium-webdriver';
import { createProfile, launch, waitFor, withTimeout } from './harness.mjs';
import { basePage } from './page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const OWNER = path.join(here, 'clipboard_owner.py');
// Debian's own interpreter, which has the GTK bindings whatever python3 comes first on PATH.
const PYTHON = '/usr/bin/python3';

/** Writes a space holding `notes` through the host, launches on it and unlocks it, by WebDriver
 * or (byKeys) by keys typed into the window. */
export async function openSpace(t, notes, password, { steadyCaret = false, byKeys = false } = {}) {
  const profile = await createProfile({ steadyCaret });
  t.after(() => profile.remove());
  const file = path.join(profile.documents, 'Tolvasse.vspace');
  const writer = await launch({ profile });
  const content = typeof notes === 'function' ? await notes(writer) : notes;
  const written = await writer.invoke('save_vault', { filename: file, password, content: JSON.stringify(content) });
  await writer.close();
  if (!written.ok) throw new Error(`save_vault: ${written.error}`);
  const app = await launch({ profile });
  t.after(() => app.close());
  const p = basePage(app);
  let id;
  if (byKeys) {
    const field = await p.waitCss('input[placeholder="Space password..."]', 60000);
    await waitFor(async () => (await app.driver.executeScript('return document.activeElement === arguments[0]', field)),
      { message: 'the password field focused' });
    id = await app.onWindow((w) => w);
    app.xdotool('windowactivate', '--sync', id);
    app.xdotool('type', '--delay', '40', password);
    app.xdotool('key', 'Return');
  } else {
    const field = await p.type('Space password...', password);
    await field.sendKeys(Key.ENTER);
  }
  await p.waitCss('.ProseMirror', 30000);
  return { app, p, file, id };
}

/** The X window's inside on the screen (the web view fills it). */
async function origin(app) {
  const info = await app.onWindow((id) => {
    const r = spawnSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: app.env.DISPLAY }, encoding: 'utf8' });
    return r.status === 0 ? r.stdout : null;
  });
  const at = (label) => Number(new RegExp(`Absolute upper-left ${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: at('X'), y: at('Y') };
}

/** A point of the page (CSS pixels of its viewport) on the screen. */
export async function onScreen(app, point) {
  const o = await origin(app);
  const ratio = await app.driver.executeScript('return devicePixelRatio');
  return { x: Math.round(o.x + point.x * ratio), y: Math.round(o.y + point.y * ratio) };
}

/** The centre of `element` on the screen. */
export async function screenPoint(app, element) {
  const centre = await app.driver.executeScript(`const r = arguments[0].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, element);
  return onScreen(app, centre);
}

/** Takes the X clipboard of the test display with `args` (see clipboard_owner.py). */
export async function ownClipboard(app, args) {
  const child = spawn(PYTHON, [OWNER, ...args], {
    env: { ...process.env, DISPLAY: app.env.DISPLAY },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await withTimeout(new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`clipboard owner ended (${code}): ${err}`)));
  }), 15000, 'the clipboard owner did not start');
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

