// The window is drawn whole again after something passes over it while the page is idle: a
// note's row clicked, the editor not focused, the caret steady and nothing animating. A second
// X window of the test's own is moved over the note text and away, then a drag from it passes
// its icon across the window and back; each time the X screen must show the window as it was
// before, read off the screen and polled until it does. Without a compositing manager the X
// server keeps nothing of a covered window, so what shows there afterwards is what the program
// draws again (with one, it must simply stay as it was).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { shutdown, sleep, waitFor } from '../lib/harness.mjs';
import { openSpace } from '../lib/xinput.mjs';
import { decodePng, differingPixels } from '../lib/png.mjs';

after(shutdown);

const here = path.dirname(fileURLToPath(import.meta.url));
const COVER = path.resolve(here, '../lib/cover_window.py');
const PASSWORD = 'cover test';
const TIMEOUT = { timeout: 240000 };
// Far longer than any redraw takes; a window left blank stays so until the page next draws.
const REDRAW_MS = 15000;
// Where the shots of a failure land, when it is set.
const SHOTS = process.env.TOLVASSE_E2E_SHOTS;
// The cover window's colour and its drag icon's (cover_window.py).
const COVER_RGB = [0xe0, 0x20, 0xa0];
const ICON_RGB = [0x20, 0xc0, 0x40];

const notes = () => Array.from({ length: 6 }, (_, i) => ({
  id: String(1700000000000 + 6 - i),
  title: `Note ${i + 1}`,
  content: Array.from({ length: 30 }, (_, k) =>
    `<p>Note ${i + 1}, line ${k + 1}: words to read where another window passes over them</p>`).join(''),
}));

function coverWindow(env, x, y) {
  const child = spawn('/usr/bin/python3', [COVER, String(x), String(y)],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let rest = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    rest += d;
    const parts = rest.split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return {
    said: (line) => lines.includes(line),
    stderr: () => err,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    }),
  };
}

test('the window is drawn whole again after another window and a drag icon pass over it', TIMEOUT, async (t) => {
  const { app, p, id } = await openSpace(t, notes(), PASSWORD, { steadyCaret: true, byKeys: true });
  const d = app.driver;
  const xenv = { ...process.env, DISPLAY: app.env.DISPLAY };
  await p.waitText('Note 1, line 1: words to read where another window passes over them', 30000);

  // The window at the screen's top left, the test's own window to its right; then the
  // window's inside on the X screen (the web view fills it).
  app.xdotool('windowmove', '--sync', id, '0', '0');
  const info = spawnSync('xwininfo', ['-id', id], { env: xenv, encoding: 'utf8' }).stdout;
  const at = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const win = { x: at('Absolute upper-left X'), y: at('Absolute upper-left Y'), width: at('Width'), height: at('Height') };
  const page = await d.executeScript(`const r = (e) => { const b = e.getBoundingClientRect();
      return { x: b.left, y: b.top, width: b.width, height: b.height }; };
    const rows = [...document.querySelectorAll('aside nav > div > button:first-child')];
    return { ratio: devicePixelRatio, row: r(rows[1]), text: r(document.querySelector('.ProseMirror')) };`);
  const onScreen = (r) => ({ x: win.x + r.x * page.ratio, y: win.y + r.y * page.ratio, width: r.width * page.ratio, height: r.height * page.ratio });

  // The second note's row clicked by the pointer: the editor is not focused, and nothing on the
  // page moves any more once the row's look has settled.
  const row = onScreen(page.row);
  app.xdotool('mousemove', String(Math.round(row.x + row.width / 2)), String(Math.round(row.y + row.height / 2)));
  app.xdotool('click', '1');
  await p.waitText('Note 2, line 1: words to read where another window passes over them');
  assert.equal(await d.executeScript('return !!document.activeElement.closest(".ProseMirror")'), false, 'the editor is not focused');

  // The test's own window beside this one, where the pointer rests from now on.
  const home = { x: win.x + win.width + 60, y: win.y + 40 };
  const cover = coverWindow(xenv, home.x, home.y);
  t.after(() => cover.stop());
  await waitFor(() => cover.said('mapped'), { timeoutMs: 15000, message: () => `the cover window shown ${cover.stderr()}` });
  const coverId = await app.findWindow(['--onlyvisible', '--name', '^tolvasse cover$']);
  const rest = { x: home.x + 120, y: home.y + 80 };
  app.xdotool('mousemove', String(rest.x), String(rest.y));

  let shots = 0;
  const capture = async (name) => {
    const shot = path.join(app.profile.root, 'screen.png');
    await app.screenshot(shot);
    if (SHOTS && name) {
      fs.mkdirSync(SHOTS, { recursive: true });
      fs.copyFileSync(shot, path.join(SHOTS, `uncover-${String(++shots).padStart(2, '0')}-${name}.png`));
    }
    return decodePng(fs.readFileSync(shot));
  };
  // Pixels of the window's inside that differ between two captures.
  const unlike = (a, b) => differingPixels(a, b, win, 4);
  // The smallest box round the pixels of the window's inside that differ, for a failure's text.
  const unlikeBox = (a, b) => {
    let [x0, y0, x1, y1] = [Infinity, Infinity, -1, -1];
    for (let y = win.y; y < win.y + win.height; y += 1) {
      for (let x = win.x; x < win.x + win.width; x += 1) {
        const o = (y * a.width + x) * a.channels;
        if ([0, 1, 2].some((k) => Math.abs(a.data[o + k] - b.data[o + k]) > 4)) {
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
      }
    }
    return x1 < 0 ? 'no box' : `x ${x0}-${x1}, y ${y0}-${y1} of the screen (the window's inside at ${win.x}, ${win.y})`;
  };
  const shows = (image, rgb, x, y) => {
    const o = (Math.round(y) * image.width + Math.round(x)) * image.channels;
    return rgb.every((c, k) => Math.abs(image.data[o + k] - c) <= 8);
  };

  // The window as the idle page has it: unchanged for two seconds, by which time the overlay
  // scroll bar that shows after a load has faded too.
  let last = await capture();
  let since = Date.now();
  const before = await waitFor(async () => {
    const now = await capture();
    if (unlike(last, now) !== 0) since = Date.now();
    last = now;
    return Date.now() - since >= 2000 ? now : null;
  }, { timeoutMs: 30000, intervalMs: 250, message: 'the idle window to settle' });
  if (SHOTS) await capture('before');
  assert.ok(differingPixels(before, { ...before, data: Buffer.alloc(before.data.length, 255) }, onScreen(page.text)) > 2000,
    'the note text is on screen');

  const drawnAgain = async (what) => {
    let wrong = null;
    await waitFor(async () => {
      wrong = unlike(before, await capture());
      return wrong === 0;
    }, { timeoutMs: REDRAW_MS, intervalMs: 200, message: () => `the window drawn as before ${what} (${wrong} pixels unlike)` })
      .catch(async (err) => {
        const now = await capture(what.replace(/\W+/g, '-'));
        err.message += ` in ${unlikeBox(before, now)}`;
        throw err;
      });
  };

  // Another window over the note text, and away again.
  const text = onScreen(page.text);
  const over = { x: Math.round(text.x + 40), y: Math.round(text.y + 40) };
  app.xdotool('windowmove', coverId, String(over.x), String(over.y));
  await waitFor(async () => shows(await capture(), COVER_RGB, over.x + 120, over.y + 80),
    { timeoutMs: 10000, message: 'the cover window over the note text' });
  app.xdotool('windowmove', coverId, String(home.x), String(home.y));
  await waitFor(async () => shows(await capture(), COVER_RGB, rest.x, rest.y),
    { timeoutMs: 10000, message: 'the cover window back beside the window' });
  await drawnAgain('after a window passed over it');

  // A drag from the other window: its icon crosses the note text and the list, and comes back
  // to where it started, where the drop is refused.
  app.xdotool('mousedown', '1');
  let step = 0;
  await waitFor(() => {
    step += 1;
    app.xdotool('mousemove', String(rest.x - 4 * step), String(rest.y + (step % 2)));
    return cover.said('drag-begin');
  }, { timeoutMs: 10000, intervalMs: 50, message: 'the drag to begin' });
  const across = [];
  const y0 = text.y + 60;
  for (let k = 0; k <= 24; k += 1) across.push([text.x + text.width - (k * (text.width + 150)) / 24, y0 + k * 12]);
  for (let k = 0; k <= 24; k += 1) across.push([win.x + 100 + (k * (rest.x - win.x - 100)) / 24, y0 + 300 - k * 10]);
  let sawIcon = false;
  for (const [x, y] of across) {
    app.xdotool('mousemove', String(Math.round(x)), String(Math.round(y)));
    await sleep(30);
    if (!sawIcon && x < text.x + text.width - 100) sawIcon = shows(await capture(), ICON_RGB, x + 20, y + 20);
  }
  app.xdotool('mousemove', String(rest.x), String(rest.y));
  await sleep(100);
  app.xdotool('mouseup', '1');
  await waitFor(() => cover.said('drag-end'), { timeoutMs: 10000, message: 'the drag to end' });
  assert.ok(sawIcon, 'the drag icon was seen over the window');
  await drawnAgain('after a drag icon passed over it');
});
