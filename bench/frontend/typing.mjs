#!/usr/bin/env node
// Does any typing wait for work the page or the web view prepares? Key echo as the user sees it,
// on the real program (WebKitWebDriver on a virtual display), read off the X screen:
//
//   node bench/frontend/typing.mjs --binary build/<dir>/tolvasse [--rounds 1] [--series bc]
//        [--watch build/<dir>/bench/frontend/bench_screen_watch] [--against <another build>]
//
// Each start finds a tiny space (tests/fixtures/compat/space-v1.vspace, a note with one veskel)
// as Documents/Tolvasse.vspace; the caret does not blink, so the screen changes only where the
// page does. Keys go in through XTest; bench_screen_watch reads the window over and over (a
// capture every millisecond or two). A key's echo is the time from the key to the first capture
// after it that is unlike the one before: keys typed while the screen is held all end at the
// capture that ends the hold, the first of them waiting longest. The keys go round "a" and
// BackSpace, so every key changes what is drawn.
//
// The series, each a start of its own:
//   (a) lock screen: from its first frame (the password field shown and focused, and the window
//       unchanged for 0.1 s), a key every 100 ms for 5 s;
//   (b) editor: after the unlock (the capture where the notes replace the lock screen), a click
//       into the note's first line, then the first key after a pause of 0.3, 0.6, 0.9 or 1.2 s
//       and a key every 100 ms for 5 s, the line's box watched (one start for each pause; each
//       such start also gives an (a));
//   (c) the first blurred dialog, the reveal dialog opened by a click on the veskel 0.3 s after
//       the unlock, then --later more openings of it: the time from the click to the capture that
//       shows the dialog as it settles.
// Goal of every series: its slowest echo (or opening) is at most twice its median, or the median
// + 50 ms, whichever is larger. Prints each series, min/median/max, and whether the goal holds.
// Nothing is asserted.
import path from 'node:path';
import { harness, opt, programBinary, root, webdriver } from './launch.mjs';
import { median, screenWatch, steadyProfile } from './screen_watch.mjs';

const { createProfile, launch, startDisplay, waitFor } = harness;
const { By } = webdriver;

const binary = programBinary('node bench/frontend/typing.mjs --binary <program> [--rounds N] [--later N] [--watch <bench_screen_watch>] [--against <program>]');
const AGAINST = opt('against', null);
const ROUNDS = Number(opt('rounds', 1));
const LATER = Number(opt('later', 5));
// Which series to run: "b" (with its (a)), "c", or both.
const SERIES = opt('series', 'bc');
const WATCH = path.resolve(opt('watch', path.join(path.dirname(path.resolve(binary)), 'bench/frontend/bench_screen_watch')));
const SPACE = path.join(root, 'tests/fixtures/compat/space-v1.vspace');
const PASSWORD = 'correct horse battery';
const PAUSES = [300, 600, 900, 1200];
const KEYS = 50;
const INTERVAL = 100;
// A key whose echo is not seen by then counts as this long.
const ECHO_MS = 1000;
// Share of the window unlike the lock screen that marks the notes on screen.
const UNLOCKED_SHARE = 0.05;
const SHOWN_SHARE = 0.001;
// The lock screen counts as drawn once the window has not changed for this long.
const FIRST_FRAME_STILL_MS = 100;

const goal = (xs) => {
  const m = median(xs);
  const bound = Math.max(2 * m, m + 50);
  return { median: m, max: Math.max(...xs), min: Math.min(...xs), bound, holds: Math.max(...xs) <= bound };
};

// Each key's echo from a `type` answer.
const echoes = (r) => r.keys.map((k) => {
  const c = r.changes.find((t) => t >= k);
  return c === undefined || c - k > ECHO_MS ? ECHO_MS : c - k;
});

// Where the note's first line and its veskel are in the window, found once in a start of its
// own (the space and the window are the same in every start).
let places = null;

async function oneStart(watch, program, kind, pause) {
  const profile = await steadyProfile(createProfile, SPACE);
  const app = await launch({ profile, dialogAnswers: [], binary: program });
  const d = app.driver;
  const all = (css) => d.findElements(By.css(css));
  try {
    const field = await waitFor(async () => {
      const [f] = await all('input[placeholder="Space password..."]');
      return f && (await f.isDisplayed()) && (await d.executeScript('return document.activeElement === arguments[0]', f)) ? f : null;
    }, { timeoutMs: 60000, intervalMs: 10, message: 'the lock screen' });
    const win = await watch.ask(`where ${app.windowId()}`);
    const box = `${win.x} ${win.y} ${win.width} ${win.height}`;
    const out = { kind, pause };
    // The lock screen's first frame on screen: the window has stopped changing for a moment.
    await watch.ask(`still ${box} ${FIRST_FRAME_STILL_MS} 5000`);
    out.lock = echoes(await watch.ask(`type ${box} -1 ${INTERVAL} ${KEYS} ${ECHO_MS} a BackSpace`));
    await field.sendKeys(PASSWORD);
    await watch.ask(`still ${box} 300 5000`);
    const unlock = await watch.ask(`enter ${box} Return ${UNLOCKED_SHARE} 30000`);
    if (!unlock.shown) throw new Error(`the notes did not replace the lock screen (at most ${unlock.share} of the window changed)`);
    out.unlockMs = unlock.t;
    const screenAt = (p) => `${Math.round(win.x + p[0])} ${Math.round(win.y + p[1])}`;
    if (kind === 'calibrate') {
      const veskel = await waitFor(async () => (await all('.ProseMirror span.veskel-mark'))[0], { timeoutMs: 30000, message: 'the veskel' });
      const at = (e) => d.executeScript(`const r = arguments[0].getBoundingClientRect();
        return [(r.left + Math.min(r.width / 2, 20)) * devicePixelRatio, (r.top + r.height / 2) * devicePixelRatio];`, e);
      const line = await d.findElement(By.css('.ProseMirror > :first-child'));
      const lineBox = await d.executeScript(`const r = arguments[0].getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio));`, line);
      places = { line: await at(line), lineBox, veskel: await at(veskel) };
    } else if (kind === 'editor') {
      await watch.ask(`clickat ${box} ${screenAt(places.line)} ${Math.max(0, pause - 150)} 20`);
      // Only the note's line is watched: the top bar's Save button fades between its looks as
      // the note changes, and its frames would pass for echoes.
      const [lx, ly, lw, lh] = places.lineBox;
      const lineBox = `${win.x + lx} ${win.y + ly} ${lw} ${lh}`;
      out.editor = echoes(await watch.ask(`type ${lineBox} ${pause} ${INTERVAL} ${KEYS} ${ECHO_MS} a BackSpace`));
    } else if (kind === 'dialog') {
      const tolerance = Math.ceil(SHOWN_SHARE * win.width * win.height);
      const opening = async (after) => {
        const r = await watch.ask(after === null ? `click ${box} ${screenAt(places.veskel)} 4000` : `clickat ${box} ${screenAt(places.veskel)} ${after} 4000`);
        const shown = r.frames.find((f) => f.final <= tolerance && f.before > tolerance);
        await waitFor(async () => (await all('[role="dialog"]')).length > 0, { message: 'the reveal dialog' });
        // Closed by its own button; the dialog may draw its buttons anew meanwhile.
        await waitFor(async () => {
          try {
            for (const b of await all('[role="dialog"] button')) if ((await b.getText()).trim() === 'Close') await b.click();
          } catch { /* drawn anew: found again next time */ }
          return (await all('[role="dialog"]')).length === 0;
        }, { message: 'the reveal dialog closed' });
        await watch.ask(`still ${box} 500 10000`);
        return shown ? shown.t : 4000;
      };
      out.dialog = [await opening(300)];
      for (let i = 0; i < LATER; i += 1) out.dialog.push(await opening(null));
    }
    return out;
  } finally {
    await app.close();
    await profile.remove();
  }
}

const f = (x) => x.toFixed(1).padStart(7);
const line = (label, xs) => {
  const g = goal(xs);
  return `  ${label.padEnd(34)} min ${f(g.min)}  median ${f(g.median)}  max ${f(g.max)}  bound ${f(g.bound)}  ${g.holds ? 'goal holds' : 'GOAL FAILS'}`;
};

const screen = await startDisplay();
process.env.TOLVASSE_E2E_DISPLAY = screen.display;
const watch = screenWatch(WATCH, screen.display);
try {
  const programs = [{ name: binary, program: path.resolve(binary), series: [] }];
  if (AGAINST) programs.push({ name: AGAINST, program: path.resolve(AGAINST), series: [] });
  await oneStart(watch, programs[0].program, 'calibrate', 0);
  const plan = [...(SERIES.includes('b') ? PAUSES.map((p) => ['editor', p]) : []), ...(SERIES.includes('c') ? [['dialog', 300]] : [])];
  for (let r = 0; r < ROUNDS; r += 1) {
    for (const [kind, pause] of plan) {
      const order = r % 2 === 0 ? programs : [...programs].reverse();
      for (const p of order) {
        const s = await oneStart(watch, p.program, kind, pause);
        p.series.push(s);
        const label = AGAINST ? `${p.name} ` : '';
        console.log(`${label}round ${r + 1}, ${kind} ${pause} ms: unlock shown ${s.unlockMs.toFixed(0)} ms after Enter`);
        console.log(line('(a) lock screen, a key every 100 ms', s.lock));
        if (s.editor) console.log(line(`(b) editor, first key at ${pause} ms`, s.editor));
        if (s.dialog) console.log(line('(c) reveal dialog, first at 0.3 s', s.dialog));
        console.log(`  (a) echoes (ms): ${JSON.stringify(s.lock.map(Math.round))}`);
        if (s.editor || s.dialog) console.log(`  ${s.editor ? '(b)' : '(c)'} echoes (ms): ${JSON.stringify((s.editor ?? s.dialog).map(Math.round))}`);
      }
    }
  }
  for (const p of programs) {
    console.log(`\n${p.name}: every series (goal: max <= max(2 x median, median + 50))`);
    let holds = true;
    for (const s of p.series) {
      const rows = [['(a) lock screen', s.lock]];
      if (s.editor) rows.push([`(b) editor after ${s.pause} ms`, s.editor]);
      if (s.dialog) rows.push(['(c) first blurred dialog at 0.3 s', s.dialog]);
      for (const [label, xs] of rows) {
        console.log(line(label, xs));
        holds = holds && goal(xs).holds;
      }
    }
    console.log(`  ${holds ? 'the goal holds in every series' : 'the goal FAILS in some series'}`);
  }
} finally {
  watch.close();
  await screen.stop();
}
