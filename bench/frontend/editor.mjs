#!/usr/bin/env node
// In-page measurements of the editor on the real program (WebKitWebDriver on a virtual display):
//
//   node bench/frontend/editor.mjs --binary build/<dir>/tolvasse [--keys 60] [--runs 3]
//
// 1. A keystroke in a 200 KB note, from keydown to the next frame, split into the editor's own
//    transaction and view update and what this system's handlers on the editor's events add
//    (the content debounce's onUpdate and the bubble menu's state subscription).
// 2. Unlock of a 16 MiB space (notes with inline images), from the submit key to the first note
//    shown (its text in the editor and the next frame), against a floor measured in the same
//    page: `load_vault` through the transport (the host's read and key derivation and the reply
//    carrying the same bytes) plus JSON.parse of the reply.
// Prints medians and the ratios; nothing is asserted (goals: our share <= 20 %, unlock <= 1.5x).
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.resolve(here, '../../tests/e2e');
const { launch, shutdown, sleep, waitFor } = await import(path.join(e2e, 'lib/harness.mjs'));
const { By, Key } = await import(path.join(e2e, 'node_modules/selenium-webdriver/index.js'));

const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const binary = opt('binary', process.env.TOLVASSE_BINARY);
if (!binary) {
  console.error('usage: node bench/frontend/editor.mjs --binary <program> [--keys N] [--runs N]');
  process.exit(2);
}
process.env.TOLVASSE_BINARY = path.resolve(binary);
const KEYS = Number(opt('keys', 60));
const RUNS = Number(opt('runs', 3));
const PASSWORD = 'bench pw';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(2)} ms`;

// A 200 KB note: paragraphs of ordinary text with some formatting.
function bigNoteHtml(bytes) {
  const words = 'the quick brown fox jumps over a lazy dog while notes and veskels wait'.split(' ');
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    let text = '';
    for (let w = 0; w < 30; w += 1) text += `${words[(i * 7 + w * 3) % words.length]} `;
    const p = i % 5 === 0 ? `<p><strong>${text}</strong>${text}</p>` : `<p>${text}<mark>${words[i % words.length]}</mark></p>`;
    parts.push(p);
    size += p.length;
  }
  return parts.join('');
}

// A valid PNG of noise, stored without compression so its size is predictable.
function noisePng(width, height, seed) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < raw.length; i += 1) {
    if (i % (width * 3 + 1) === 0) continue;
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    raw[i] = x & 0xff;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function bigSpace(totalBytes) {
  const notes = [];
  const perNote = 2 * 1024 * 1024;
  for (let i = 0; notes.length * perNote < totalBytes; i += 1) {
    // ~1.5 MiB of pixels gives ~2 MiB of base64.
    const png = noisePng(640, 820, i + 1).toString('base64');
    notes.push({
      id: String(1700000000000 + i),
      title: `Note ${i}`,
      content: `<p>NOTE-${i} with a picture</p><p><img src="data:image/png;base64,${png}"></p>`,
    });
  }
  return JSON.stringify(notes);
}

async function openSpace(app, content) {
  const d = app.driver;
  const file = path.join(app.profile.documents, 'Tolvasse.vspace');
  // Create mode, then replace the space file's content and unlock it fresh.
  const confirm = await waitFor(async () => (await d.findElements(By.css('input[placeholder="Confirm password..."]')))[0], { timeoutMs: 30000 });
  const pw = await d.findElement(By.css('input[placeholder="Space password..."]'));
  await pw.sendKeys(PASSWORD);
  await confirm.sendKeys(PASSWORD, Key.ENTER);
  await waitFor(async () => (await d.findElements(By.css('.ProseMirror'))).length > 0, { timeoutMs: 30000 });
  const saved = await app.invoke('save_vault', { filename: file, password: PASSWORD, content });
  if (!saved.ok) throw new Error(`save_vault: ${saved.error}`);
  const lock = await waitFor(async () => (await d.findElements(By.xpath('//button[normalize-space(.)="Lock"]')))[0]);
  await lock.click();
  await waitFor(async () => (await d.findElements(By.css('input[placeholder="Space password..."]')))[0]);
  return file;
}

async function unlockTimed(app, file, firstText) {
  const d = app.driver;
  const field = await waitFor(async () => (await d.findElements(By.css('input[placeholder="Space password..."]')))[0], { timeoutMs: 30000 });
  await field.clear();
  await field.sendKeys(PASSWORD);
  await d.executeScript(
    `window.__unlock = null;
     const field = document.querySelector('input[placeholder="Space password..."]');
     field.addEventListener('keydown', (e) => {
       if (e.key !== 'Enter') return;
       const t0 = performance.now();
       const check = () => {
         const ed = document.querySelector('.ProseMirror');
         if (ed && ed.textContent.includes(arguments[0])) {
           const shown = performance.now();
           requestAnimationFrame(() => { window.__unlock = { layout, shown: shown - t0, frame: performance.now() - t0 }; });
           return true;
         }
         return false;
       };
       let layout = null;
       const obs = new MutationObserver(() => {
         if (layout === null && document.querySelector('aside')) layout = performance.now() - t0;
         if (check()) obs.disconnect();
       });
       obs.observe(document.body, { childList: true, subtree: true, characterData: true });
     }, { capture: true, once: true });`,
    firstText,
  );
  await field.sendKeys(Key.ENTER);
  const result = await waitFor(() => d.executeScript('return window.__unlock'), { timeoutMs: 120000, message: 'first note shown' });
  // The floor in the same page: the host's load through the transport, and parsing the reply.
  const floor = await d.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     window.__TOLVASSE_IPC__.invoke('load_vault', { filename: arguments[0], password: arguments[1] }).then((text) => {
       const t1 = performance.now();
       JSON.parse(text);
       const t2 = performance.now();
       done({ load: t1 - t0, parse: t2 - t1, bytes: text.length });
     }, (e) => done({ error: String(e) }));`,
    file,
    PASSWORD,
  );
  if (floor.error) throw new Error(floor.error);
  return { ...result, ...floor };
}

async function keystrokes(app) {
  const d = app.driver;
  const html = bigNoteHtml(200 * 1024);
  await openSpace(app, JSON.stringify([{ id: '1700000000001', title: 'Big', content: html }]));
  await unlockTimed(app, path.join(app.profile.documents, 'Tolvasse.vspace'), 'quick');
  // Caret in the middle of the note.
  await d.executeScript(`
    const ed = document.querySelector('.ProseMirror').editor;
    ed.commands.focus();
    ed.commands.setTextSelection(Math.floor(ed.state.doc.content.size / 2));
    window.__keys = [];
    let cur = null;
    window.addEventListener('keydown', () => {
      const c = { t0: performance.now(), dispatch: 0, ours: 0 };
      cur = c;
      requestAnimationFrame(() => {
        c.frame = performance.now() - c.t0;
        window.__keys.push(c);
        if (cur === c) cur = null;
      });
    }, true);
    const view = ed.view;
    const dispatch = view.dispatch.bind(view);
    view.dispatch = (tr) => {
      const s = performance.now();
      dispatch(tr);
      if (cur) cur.dispatch += performance.now() - s;
    };
    // Everything listening on the editor's events is this system's: the content debounce and the
    // bubble menu's state subscription (plus the library's empty default callbacks).
    for (const name of Object.keys(ed.callbacks)) {
      ed.callbacks[name] = ed.callbacks[name].map((fn) => function (...args) {
        const s = performance.now();
        try { return fn.apply(this, args); } finally { if (cur) cur.ours += performance.now() - s; }
      });
    }
    // The clock is coarse (whole milliseconds): our handlers are also timed over many calls with
    // a transaction like a keystroke's.
    const tr = ed.state.tr.insertText('x');
    const calls = [];
    for (const name of ['transaction', 'update']) for (const fn of ed.callbacks[name] || []) calls.push(fn);
    const N = 2000;
    const l0 = performance.now();
    for (let i = 0; i < N; i += 1) for (const fn of calls) fn({ editor: ed, transaction: tr });
    window.__oursPerKey = (performance.now() - l0) / N;
    const h0 = performance.now(); ed.getHTML(); window.__getHtml = performance.now() - h0;
    window.__htmlSize = ed.getHTML().length;
  `);
  for (let i = 0; i < KEYS; i += 1) {
    await d.actions().sendKeys(String.fromCharCode(97 + (i % 26))).perform();
    await sleep(30);
  }
  await sleep(800);
  const samples = (await d.executeScript('return window.__keys')).slice(5);
  const getHtml = await d.executeScript('return window.__getHtml');
  const size = await d.executeScript('return window.__htmlSize');
  const sum = (f) => samples.reduce((a, s) => a + f(s), 0) / samples.length;
  const frame = median(samples.map((s) => s.frame));
  const oursTimed = sum((s) => s.ours);
  const ours = await d.executeScript('return window.__oursPerKey');
  const editor = sum((s) => s.dispatch - s.ours);
  console.log(`keystroke in a ${(size / 1024).toFixed(0)} KB note (${samples.length} keys, medians):`);
  console.log(`  keydown -> next frame          ${ms(frame)}`);
  console.log(`  editor transaction + render    ${ms(editor)} (mean)`);
  console.log(`  our handlers, timed per key    ${ms(oursTimed)} (mean, whole-ms clock)`);
  console.log(`  our handlers, per key in a loop ${ms(ours)}  (${((100 * ours) / (editor + ours)).toFixed(1)} % of the editor's work, ${((100 * ours) / frame).toFixed(1)} % of keydown -> frame)`);
  console.log(`  one report's getHTML (after the 500 ms debounce, not per key)  ${ms(getHtml)}`);
}

async function unlockBench(app) {
  const content = bigSpace(16 * 1024 * 1024);
  const file = await openSpace(app, content);
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) {
    if (i > 0) {
      const lock = await waitFor(async () => (await app.driver.findElements(By.xpath('//button[normalize-space(.)="Lock"]')))[0]);
      await lock.click();
    }
    runs.push(await unlockTimed(app, file, 'NOTE-0'));
  }
  const shown = median(runs.map((r) => r.frame));
  const floor = median(runs.map((r) => r.load + r.parse));
  console.log(`unlock of a ${(content.length / 1048576).toFixed(1)} MiB space (${RUNS} runs, medians):`);
  console.log(`  submit -> first note shown (next frame)   ${ms(shown)}`);
  console.log(`  floor: load_vault via transport ${ms(median(runs.map((r) => r.load)))} + JSON.parse ${ms(median(runs.map((r) => r.parse)))}`);
  console.log(`  of which: main layout rendered at ${ms(median(runs.map((r) => r.layout)))}, note in the editor at ${ms(median(runs.map((r) => r.shown)))}, next frame at ${ms(shown)}`);
  console.log(`  ratio                                      ${(shown / floor).toFixed(2)}x`);
}

try {
  for (const [name, body] of [['keystroke', keystrokes], ['unlock', unlockBench]]) {
    const app = await launch({ dialogAnswers: [] });
    try {
      await body(app);
    } catch (e) {
      console.error(`${name}: ${e.stack || e}`);
      process.exitCode = 1;
    } finally {
      await app.close();
    }
  }
} finally {
  await shutdown();
}
