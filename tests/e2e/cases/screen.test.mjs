// What the X screen shows is what the page holds, with real input (XTest through xdotool) on a
// machine without a GPU: the wheel over the note column and over a long note list, Page Down
// and the arrow keys, a double-click on a word where the screen shows it, the top bar back at
// the top, and the note after an image goes into it. "Shown" is read off the X screen and set
// against the page's own rectangles: every paragraph of the long note carries a block of a
// colour of its own (a highlight over spaces, no glyphs in it), so each block the page says is
// in view must have its colour on screen where the page puts it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { shutdown, waitFor } from '../lib/harness.mjs';
import { openSpace } from '../lib/xinput.mjs';
import { decodePng, differingPixels } from '../lib/png.mjs';

after(shutdown);

const here = path.dirname(fileURLToPath(import.meta.url));
const IMAGE = path.resolve(here, '../../../web/public/logo.png');
const PASSWORD = 'scroll test';
const PARAGRAPHS = 140;
const NOTES = 80;
const TIMEOUT = { timeout: 300000 };
// Every capture the checks read lands there, numbered, when it is set.
const SHOTS = process.env.TOLVASSE_E2E_SHOTS;
let shots = 0;
// A colour for every paragraph, neighbours far apart (golden-angle hues).
const colour = (i) => {
  const h = (i * 137.508) % 360;
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (0.5 - 0.45 * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return `#${[f(0), f(8), f(4)].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
};
const BLOCK = '\u00a0'.repeat(12);
const longNote = () => Array.from({ length: PARAGRAPHS }, (_, i) => {
  const n = String(i + 1).padStart(3, '0');
  return `<p>Line ${n} <mark data-color="${colour(i)}" style="background-color: ${colour(i)}; color: inherit">${BLOCK}</mark> ` +
    `word${n} and some more words to read</p>`;
}).join('');
const notes = () => Array.from({ length: NOTES }, (_, i) => ({
  id: String(1700000000000 + NOTES - i),
  title: `Note ${String(i + 1).padStart(2, '0')}`,
  content: i === 0 ? longNote() : `<p>Note ${i + 1}</p>`,
}));

// The colour blocks of the note column that lie wholly in its view, with their colours, and the
// rectangles of the column, the list and the Save button, all in the page's own pixels.
const PAGE_STATE = `
const main = document.querySelector('main');
const nav = document.querySelector('aside nav');
const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; };
const view = main.getBoundingClientRect();
// The editor's bubble menu, where it shows, covers what lies under it.
const menus = [...document.querySelectorAll('[data-tippy-root]')].map((e) => e.getBoundingClientRect())
  .filter((r) => r.width > 0);
const covered = (r) => menus.some((m) => r.left < m.right && m.left < r.right && r.top < m.bottom && m.top < r.bottom);
const blocks = [];
for (const m of document.querySelectorAll('.ProseMirror mark')) {
  const r = m.getBoundingClientRect();
  if (r.top >= view.top + 2 && r.bottom <= view.bottom - 2 && r.width > 8 && !covered(r)) {
    const c = getComputedStyle(m).backgroundColor.match(/\\d+/g).slice(0, 3).map(Number);
    blocks.push({ x: r.left, y: r.top, width: r.width, height: r.height, rgb: c });
  }
}
const save = [...document.querySelectorAll('main button')].find((b) => /^(Save|Saved)$/.test(b.textContent.trim()));
return { ratio: devicePixelRatio, main: box(main), mainTop: main.scrollTop, mainHeight: main.scrollHeight,
  nav: box(nav), navTop: nav.scrollTop, save: save ? box(save) : null, blocks };`;

function screen(app) {
  const d = app.driver;
  let origin = null;
  const s = {
    // The window's inside on the X screen (the web view fills it), as the X server places it;
    // looked up once, since nothing moves the window.
    async origin() {
      if (origin) return origin;
      const info = await app.onWindow((id) => {
        const r = spawnSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: app.env.DISPLAY }, encoding: 'utf8' });
        return r.status === 0 ? r.stdout : null;
      });
      const at = (label) => Number(new RegExp(`Absolute upper-left ${label}:\\s+(-?\\d+)`).exec(info)[1]);
      origin = { x: at('X'), y: at('Y') };
      return origin;
    },
    // The "wordNNN" of the first paragraph that starts `below` page pixels or more under the
    // column's top: {word, x, y} (its centre), or null.
    wordInView: (below) => d.executeScript(`
      const view = document.querySelector('main').getBoundingClientRect();
      for (const para of document.querySelectorAll('.ProseMirror p')) {
        if (para.getBoundingClientRect().top < view.top + arguments[0]) continue;
        const text = para.lastChild;
        const at = text.textContent.indexOf('word');
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 7);
        const w = range.getBoundingClientRect();
        return { word: range.toString(), x: w.left + w.width / 2, y: w.top + w.height / 2 };
      }
      return null;`, below),
    async capture() {
      const file = path.join(app.profile.root, 'screen.png');
      await app.screenshot(file);
      if (SHOTS) fs.copyFileSync(file, path.join(SHOTS, `screen-${String(++shots).padStart(3, '0')}.png`));
      return decodePng(fs.readFileSync(file));
    },
    state: () => d.executeScript(PAGE_STATE),
    // A page rectangle in screen pixels.
    onScreen(o, ratio, r) {
      return { x: o.x + r.x * ratio, y: o.y + r.y * ratio, width: r.width * ratio, height: r.height * ratio };
    },
    // Every colour block the page has in view is drawn in its colour where the page puts it.
    // Returns null when that holds, else what the screen shows instead.
    async blocksMismatch() {
      const o = await s.origin();
      const st = await s.state();
      const image = await s.capture();
      if (st.blocks.length < 4) return `only ${st.blocks.length} blocks in view`;
      const wrong = [];
      for (const b of st.blocks) {
        const r = s.onScreen(o, st.ratio, b);
        const y = Math.round(r.y + r.height / 2);
        let like = 0;
        const samples = 7;
        for (let k = 0; k < samples; k += 1) {
          const x = Math.round(r.x + (r.width * (k + 1)) / (samples + 1));
          const at = (y * image.width + x) * image.channels;
          if ([0, 1, 2].every((c) => Math.abs(image.data[at + c] - b.rgb[c]) <= 24)) like += 1;
        }
        if (like < samples - 2) {
          const at = (y * image.width + Math.round(r.x + r.width / 2)) * image.channels;
          wrong.push(`block at page y ${Math.round(b.y)} rgb(${b.rgb}) shows rgb(${[...image.data.subarray(at, at + 3)]})`);
        }
      }
      return wrong.length ? `${wrong.length}/${st.blocks.length} blocks not drawn: ${wrong.slice(0, 3).join('; ')}` : null;
    },
    // Waits until the screen shows the page's blocks where the page has them.
    async followsPage(what) {
      let last = null;
      await waitFor(async () => (last = await s.blocksMismatch()) === null,
        { timeoutMs: 8000, intervalMs: 200, message: () => `the screen to show the note ${what}: ${last}` });
    },
    // Waits until a scroll position stops changing (the wheel scrolls smoothly), and returns it.
    async settledScroll(key) {
      let last = null;
      return waitFor(async () => {
        const now = (await s.state())[key];
        const same = now === last;
        last = now;
        return same ? { value: now } : null;
      }, { timeoutMs: 8000, intervalMs: 150, message: `${key} to settle` }).then((r) => r.value);
    },
    move(x, y) {
      app.xdotool('mousemove', String(Math.round(x)), String(Math.round(y)));
    },
    wheel(button, times) {
      app.xdotool('click', '--repeat', String(times), '--delay', '40', String(button));
    },
    key(name, times = 1) {
      app.xdotool('key', '--repeat', String(times), '--delay', '60', name);
    },
  };
  return s;
}

// A crop of `image` in screen pixels, row by row, for comparing two places of the screen.
const crop = (image, r) => {
  const out = { width: Math.floor(r.width), height: Math.floor(r.height), channels: image.channels };
  out.data = Buffer.alloc(out.width * out.height * out.channels);
  for (let y = 0; y < out.height; y += 1) {
    const from = ((Math.floor(r.y) + y) * image.width + Math.floor(r.x)) * image.channels;
    image.data.copy(out.data, y * out.width * out.channels, from, from + out.width * out.channels);
  }
  return out;
};

if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });

test('the screen follows the page: wheel, keys, double-click, the top bar and an inserted image', TIMEOUT, async (t) => {
  // Unlocked by keys typed into the window, as a user does.
  const { app, p, id } = await openSpace(t, notes(), PASSWORD, { steadyCaret: true, byKeys: true });
  const s = screen(app);
  const d = app.driver;
  await p.waitCss('.ProseMirror mark', 30000);
  const first = await s.state();
  assert.ok(first.mainHeight >= 3 * first.main.height, `the note is ${first.mainHeight} px for a ${first.main.height} px column`);
  assert.ok(first.save, 'the Save button');
  await s.followsPage('as unlocked');

  // The top bar as first drawn, to be found again where the page puts it after scrolling.
  const o = await s.origin();
  const saveBox = s.onScreen(o, first.ratio, first.save);
  const saveShown = crop(await s.capture(), saveBox);

  // The wheel over the note column.
  const main = s.onScreen(o, first.ratio, first.main);
  s.move(main.x + main.width / 2, main.y + main.height / 2);
  s.wheel(5, 6);
  const down = await s.settledScroll('mainTop');
  assert.ok(down > 100, `the wheel scrolled the column to ${down}`);
  await s.followsPage(`scrolled by the wheel to ${down}`);

  // A double-click on a word where the screen shows it selects that word. The word is found
  // beside its paragraph's block, which the check above saw drawn there.
  const target = await s.wordInView(first.main.height / 3);
  assert.ok(target, 'a word in view');
  s.move(o.x + target.x * first.ratio, o.y + target.y * first.ratio);
  app.xdotool('click', '--repeat', '2', '--delay', '80', '1');
  await waitFor(async () => (await d.executeScript('return getSelection().toString().trim()')) === target.word,
    { message: async () => `the double-click to select ${target.word} (selected "${await d.executeScript('return getSelection().toString()')}")` });
  await s.followsPage('after the double-click');

  // Page Down and the arrow keys, with the caret in the note.
  s.key('End');
  s.key('Page_Down', 2);
  const paged = await s.settledScroll('mainTop');
  assert.ok(paged > down + 100, `Page Down scrolled the column from ${down} to ${paged}`);
  await s.followsPage(`after Page Down, at ${paged}`);
  s.key('Up', 40);
  const arrowed = await s.settledScroll('mainTop');
  assert.ok(arrowed < paged, `the Up arrow scrolled the column from ${paged} to ${arrowed}`);
  await s.followsPage(`after the Up arrow, at ${arrowed}`);

  // The wheel over the note list: what is drawn there moves with it, row for row.
  const nav = s.onScreen(o, first.ratio, first.nav);
  const pointerY = nav.y + nav.height / 2;
  s.move(nav.x + nav.width / 2, pointerY);
  await s.settledScroll('navTop');
  // The list as drawn once the pointer's arrival has been drawn too (its row's hover look).
  const navBox = { x: nav.x, y: nav.y, width: nav.width, height: nav.height };
  let listBefore = await s.capture();
  await waitFor(async () => {
    const again = await s.capture();
    const steady = differingPixels(listBefore, again, navBox) === 0;
    listBefore = again;
    return steady;
  }, { timeoutMs: 8000, intervalMs: 200, message: 'the list to be drawn steadily before the wheel' });
  const navBefore = (await s.state()).navTop;
  s.wheel(5, 3);
  const navAfter = await s.settledScroll('navTop');
  const shift = Math.round((navAfter - navBefore) * first.ratio);
  assert.ok(shift > 60 && shift < nav.height - 100, `the wheel scrolled the list by ${shift} px of ${nav.height}`);
  let listWrong = null;
  await waitFor(async () => {
    const now = await s.capture();
    // The list's rows now stand `shift` higher. The row under the pointer now and the row that
    // was under it before (now `shift` higher) change their hover look, so a band round each is
    // left out.
    const band = 40 * first.ratio;
    const height = nav.height - shift;
    const under = pointerY - nav.y;
    const rows = [[0, under - shift - band], [under - shift + band, under - band], [under + band, height]];
    listWrong = 0;
    for (const [from, to] of rows) {
      if (to <= from) continue;
      const was = crop(listBefore, { x: nav.x, y: nav.y + shift + from, width: nav.width - 16, height: to - from });
      const is = crop(now, { x: nav.x, y: nav.y + from, width: nav.width - 16, height: to - from });
      listWrong += differingPixels(was, is, { x: 0, y: 0, width: was.width, height: was.height });
    }
    return listWrong <= 40;
  }, { timeoutMs: 8000, intervalMs: 200, message: () => `the list drawn ${shift} px higher (${listWrong} pixels unlike)` });

  // Back at the top by the wheel: the top bar is drawn where the page puts it.
  s.move(main.x + main.width / 2, main.y + main.height / 2);
  s.wheel(4, 60);
  assert.equal(await s.settledScroll('mainTop'), 0);
  let barWrong = null;
  await waitFor(async () => {
    barWrong = differingPixels(saveShown, crop(await s.capture(), saveBox), { x: 0, y: 0, width: saveShown.width, height: saveShown.height });
    return barWrong <= 10;
  }, { timeoutMs: 8000, intervalMs: 200, message: () => `the Save button drawn where the page has it (${barWrong} pixels unlike)` });
  await s.followsPage('back at the top');

  // An image inserted into the long note half-way down: the screen shows the note as the page
  // now holds it, the blocks below the image moved down.
  s.wheel(5, 8);
  await s.settledScroll('mainTop');
  const word = await s.wordInView(60);
  s.move(o.x + word.x * first.ratio, o.y + word.y * first.ratio);
  app.xdotool('click', '--repeat', '2', '--delay', '80', '1');
  const insert = await waitFor(async () => {
    for (const b of await p.all('[data-tippy-root] button')) {
      if ((await b.isDisplayed()) && (await b.getAttribute('title')) === 'Insert Image') return b;
    }
    return null;
  }, { message: 'the Insert Image button' });
  await insert.click();
  const picker = await p.waitCss('input[type="file"][data-image-picker]');
  await picker.sendKeys(IMAGE);
  await waitFor(async () => d.executeScript(
    'const i = document.querySelector(".ProseMirror img"); return !!i && i.complete && i.naturalWidth > 0'),
  { message: 'the inserted image loaded' });
  await s.followsPage('after the image went in');
  // And the image is drawn where the page has it: much of the logo is dark where the note is white.
  const at = await d.executeScript(`const r = document.querySelector('.ProseMirror img').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };`);
  const shown = s.onScreen(o, first.ratio, at);
  const now = await s.capture();
  const white = { width: now.width, height: now.height, channels: now.channels, data: Buffer.alloc(now.data.length, 255) };
  const inked = differingPixels(now, white, { x: shown.x + shown.width / 4, y: shown.y + shown.height / 4, width: shown.width / 2, height: shown.height / 2 });
  assert.ok(inked > 0.2 * (shown.width / 2) * (shown.height / 2), `the image drawn where the page has it (${inked} pixels)`);
});
