#!/usr/bin/env node
// In-page measurements of the editor on the real program (WebKitWebDriver on a virtual display):
//
//   node bench/frontend/editor.mjs --binary build/<dir>/tolvasse [--keys 60] [--runs 5]
//        [--only keystroke|unlock] [--floor-helper <bench_unlock_floor>]
//
// 1. A keystroke in a 200 KB note, from keydown to the next frame, split into the editor's own
//    transaction and view update and what this system's handlers on the editor's events add
//    (the content debounce's onUpdate and the bubble menu's state subscription).
// 2. Unlock of a 16 MiB space (notes with inline images), from the submit key to the first note
//    shown (its text in the editor, and the next frame), against a floor measured in the same
//    run, round by round between the unlocks, of four pieces:
//      open    the same file opened with nothing of the program: read into fresh memory, raw
//              libargon2 and raw AES-256-GCM in place, one UTF-8 check (bench_unlock_floor, run
//              as a child on the same display and bus)
//      reply   the same opened bytes handed to a page by WebKitGTK's own script-message reply,
//              one string, none of the program's transport (bench_unlock_floor's page)
//      parse   JSON.parse of the same text, in the program's page
//      editor  the editor's parse of the same first note: TipTap setContent of its HTML into the
//              program's own editor (cleared first, so the note is built anew), in the page
//    Each piece is the best of the helper's repetitions where it repeats, so the floor stays a
//    lower bound. setContent parses the pictures' data URLs through the HTML parser, which the
//    program's own note loading avoids, so a second floor puts the view's render of the parsed
//    note (no parse at all) in the editor's place: the two floors bracket the editor's share.
//    `load_vault` through the transport is timed too: beside open + reply it shows what the
//    program's command path and transport add.
// Prints min/median/max and the ratio of medians; nothing is asserted (goals: our share <= 20 %,
// unlock <= 1.5x the floor).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { harness, opt, programBinary, webdriver } from './launch.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { launch, shutdown, sleep, waitFor } = harness;
const { By, Key } = webdriver;

const binary = programBinary('node bench/frontend/editor.mjs --binary <program> [--keys N] [--runs N] [--only keystroke|unlock] [--floor-helper <program>]');
const KEYS = Number(opt('keys', 60));
const RUNS = Number(opt('runs', 5));
const ONLY = opt('only', null);
const HELPER_REPS = 3;
const HELPER_WARM_UP = 5;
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

async function unlockTimed(app, firstText) {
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
  return waitFor(() => d.executeScript('return window.__unlock'), { timeoutMs: 120000, message: 'first note shown' });
}

// The page's pieces of the floor, with the first note shown: the opened text comes by
// `load_vault` through the transport (timed too, for the host's share), then JSON.parse of it,
// then the editor's parse of the first note's HTML, into the program's own editor: cleared
// first (untimed, a frame let by), then setContent without an update event, so that nothing of
// this system's beyond the editor's own handlers runs. The render alone (the parsed document put
// back into a cleared view) is timed after, to split the editor's piece into parse and render.
// The editor ends holding the same document as before.
async function pageFloor(app, file) {
  const floor = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     (async () => {
       const t0 = performance.now();
       const text = await window.__TOLVASSE_IPC__.invoke('load_vault', { filename: arguments[0], password: arguments[1] });
       const t1 = performance.now();
       const notes = JSON.parse(text);
       const t2 = performance.now();
       const html = notes[0].content;
       const ed = document.querySelector('.ProseMirror').editor;
       ed.commands.setContent('', false);
       await frame();
       const s0 = performance.now();
       ed.commands.setContent(html, false);
       const s1 = performance.now();
       await frame();
       const s2 = performance.now();
       if (!ed.view.dom.textContent.includes(arguments[2])) throw new Error('the note is not in the editor');
       const doc = ed.state.doc;
       const State = ed.state.constructor;
       ed.commands.setContent('', false);
       await frame();
       const r0 = performance.now();
       ed.view.updateState(State.create({ doc, plugins: ed.state.plugins }));
       const r1 = performance.now();
       return { load: t1 - t0, parse: t2 - t1, editor: s1 - s0, editorFrame: s2 - s0, render: r1 - r0, bytes: text.length };
     })().then(done, (e) => done({ error: String(e && e.stack || e) }));`,
    file,
    PASSWORD,
    'NOTE-0',
  );
  if (floor.error) throw new Error(floor.error);
  return floor;
}

// The host's pieces of the floor, from the helper program (bench/frontend/unlock_floor.cpp):
// one process for the whole run, started on the program's display and bus, so its page warms
// up as the program's does; each request is answered with the best of HELPER_REPS repetitions,
// piece by piece.
function startHelper(app, helper, file) {
  const child = spawn(helper, [file], { env: app.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = '';
  let err = '';
  const lines = [];
  let wake = null;
  let ended = null;
  child.stdout.on('data', (d) => {
    buffered += d;
    for (let i; (i = buffered.indexOf('\n')) >= 0;) {
      const line = buffered.slice(0, i);
      buffered = buffered.slice(i + 1);
      if (line.startsWith('{')) lines.push(JSON.parse(line));
    }
    if (wake) wake();
  });
  child.stderr.on('data', (d) => { err += d; });
  child.once('exit', (code, signal) => {
    ended = `bench_unlock_floor ended (${code ?? signal}): ${err.trim()}`;
    if (wake) wake();
  });
  child.stdin.write(`${PASSWORD}\n`);
  const take = async (count) => {
    child.stdin.write(`${count}\n`);
    const deadline = Date.now() + 120000;
    while (lines.length < count) {
      if (ended) throw new Error(ended);
      if (Date.now() > deadline) throw new Error('bench_unlock_floor: no answer');
      await new Promise((resolve) => { wake = resolve; setTimeout(resolve, 1000); });
      wake = null;
    }
    return lines.splice(0, count);
  };
  return {
    async measure() {
      const reps = await take(HELPER_REPS);
      const best = (f) => Math.min(...reps.map(f));
      return { read: best((r) => r.read), decrypt: best((r) => r.decrypt), open: best((r) => r.read + r.decrypt), reply: best((r) => r.reply), hostBytes: reps[0].bytes };
    },
    warmUp: (count) => take(count),
    close() {
      child.stdin.end();
      return new Promise((resolve) => {
        if (ended) resolve();
        else child.once('exit', resolve);
        setTimeout(() => { if (!ended) child.kill('SIGKILL'); }, 20000);
      });
    },
  };
}

// The helper: given, or built with the program's build (bench/frontend in that folder), or built
// here on its own, beside the program (it links none of the program).
function floorHelper() {
  const given = opt('floor-helper', null);
  if (given) return path.resolve(given);
  const buildDir = path.dirname(path.resolve(binary));
  const withProgram = path.join(buildDir, 'bench/frontend/bench_unlock_floor');
  if (fs.existsSync(withProgram)) return withProgram;
  const out = path.join(buildDir, 'unlock-floor');
  const run = (args) => {
    const r = spawnSync('cmake', args, { stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`cmake ${args.join(' ')}:\n${r.stdout}${r.stderr}`);
  };
  if (!fs.existsSync(path.join(out, 'CMakeCache.txt'))) {
    run(['-S', here, '-B', out, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release']);
  }
  run(['--build', out, '-j4']);
  return path.join(out, 'bench_unlock_floor');
}

async function keystrokes(app) {
  const d = app.driver;
  const html = bigNoteHtml(200 * 1024);
  await openSpace(app, JSON.stringify([{ id: '1700000000001', title: 'Big', content: html }]));
  await unlockTimed(app, 'quick');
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

const stats = (xs) => ({ min: Math.min(...xs), median: median(xs), max: Math.max(...xs) });
const row = (label, xs) => {
  const st = stats(xs);
  return `  ${label.padEnd(44)} ${st.min.toFixed(1).padStart(7)} ${st.median.toFixed(1).padStart(7)} ${st.max.toFixed(1).padStart(7)}`;
};

async function unlockBench(app) {
  const helper = floorHelper();
  const content = bigSpace(16 * 1024 * 1024);
  const file = await openSpace(app, content);
  const host = startHelper(app, helper, file);
  try {
    await host.warmUp(HELPER_WARM_UP);
    await unlockRounds(app, host, file, content);
  } finally {
    await host.close();
  }
}

async function unlockRounds(app, host, file, content) {
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) {
    if (i > 0) {
      const lock = await waitFor(async () => (await app.driver.findElements(By.xpath('//button[normalize-space(.)="Lock"]')))[0]);
      await lock.click();
    }
    // Rounds alternate which comes first, so neither side always finds the machine warmer.
    const hostFirst = i % 2 === 1 ? await host.measure() : null;
    const unlock = await unlockTimed(app, 'NOTE-0');
    const page = await pageFloor(app, file);
    const r = { ...unlock, ...page, ...(hostFirst || (await host.measure())) };
    if (r.hostBytes !== Buffer.byteLength(content) || r.bytes !== content.length) throw new Error('the floor saw other bytes than the space holds');
    r.floor = r.open + r.reply + r.parse + r.editor;
    r.floorFrame = r.open + r.reply + r.parse + r.editorFrame;
    r.floorRender = r.open + r.reply + r.parse + r.render;
    runs.push(r);
  }
  const col = (f) => runs.map(f);
  const m = (f) => median(col(f));
  console.log(`unlock of a ${(content.length / 1048576).toFixed(1)} MiB space (${RUNS} rounds; ms: min median max):`);
  console.log(row('submit -> first note in the editor', col((r) => r.shown)));
  console.log(row('submit -> first note shown (next frame)', col((r) => r.frame)));
  console.log(row('  of which: main layout rendered', col((r) => r.layout)));
  console.log(row('floor: raw open (read + decrypt)', col((r) => r.open)));
  console.log(row('         read of the file', col((r) => r.read)));
  console.log(row('         Argon2id, AES-GCM, UTF-8 check', col((r) => r.decrypt)));
  console.log(row('       WebKitGTK\'s own reply of the text', col((r) => r.reply)));
  console.log(row('       JSON.parse', col((r) => r.parse)));
  console.log(row('       editor: setContent of the first note', col((r) => r.editor)));
  console.log(row('         of which the view render alone', col((r) => r.render)));
  console.log(row('       editor: setContent -> next frame', col((r) => r.editorFrame)));
  console.log(row('floor (open + reply + parse + setContent)', col((r) => r.floor)));
  console.log(row('floor with the editor to the next frame', col((r) => r.floorFrame)));
  console.log(row('floor with the view render alone (no parse)', col((r) => r.floorRender)));
  console.log(row('load_vault through the transport', col((r) => r.load)));
  console.log(row('  minus raw open and reply (program\'s share)', col((r) => r.load - r.open - r.reply)));
  console.log(row('unlock minus load, parse, setContent (page)', col((r) => r.shown - r.load - r.parse - r.editor)));
  console.log(row('unlock minus load, parse, render (page)', col((r) => r.shown - r.load - r.parse - r.render)));
  console.log(`  ratio of medians: note in the editor / floor            ${(m((r) => r.shown) / m((r) => r.floor)).toFixed(2)}x`);
  console.log(`  ratio of medians: next frame / floor to the next frame  ${(m((r) => r.frame) / m((r) => r.floorFrame)).toFixed(2)}x`);
  console.log(`  ratio of medians: note in the editor / floor, render alone ${(m((r) => r.shown) / m((r) => r.floorRender)).toFixed(2)}x`);
  console.log(`  old floor (load_vault via transport + JSON.parse): ratio ${(m((r) => r.frame) / m((r) => r.load + r.parse)).toFixed(2)}x`);
}

try {
  for (const [name, body] of [['keystroke', keystrokes], ['unlock', unlockBench]]) {
    if (ONLY && ONLY !== name) continue;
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
