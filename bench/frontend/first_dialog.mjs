#!/usr/bin/env node
// The first blurred dialog, as the user sees it, on the real program (WebKitWebDriver on a
// virtual display):
//
//   node bench/frontend/first_dialog.mjs --binary build/<dir>/tolvasse [--starts 5] [--later 5]
//        [--watch build/<dir>/bench/frontend/bench_screen_watch] [--shots <folder>]
//        [--against <another build of the program>]
//
// With --against, every start is made with both programs, one after the other (which goes
// first alternates), and each program gets its own figures: a change measured beside what it
// changes, on the same machine at the same time.
//
// Each start of the program finds a tiny space (tests/fixtures/compat/space-v1.vspace, a note
// with one veskel) as Documents/Tolvasse.vspace. Right after the lock screen shows, one key a
// time is typed into the password field and the time from each key to the field's change on
// screen is taken (the typing a user does first; a key not seen within 600 ms counts as 600);
// then Enter unlocks. Once the window has stayed still for two seconds (a user finding the
// veskel in the note) and no sooner than three seconds after the lock screen showed, the
// dialogs with a backdrop blur are opened by a real pointer click (XTest) as a user opens them:
// the reveal dialog by a click on the veskel, the change of password by its button in the
// settings. Which of the two comes first alternates between starts; each is then opened
// --later times more, and closed by its own button in between. The caret does not blink in
// these starts, so that the screen changes only where the page does.
//
// A click's time is from the click to the first capture of the window that shows the dialog
// as it settles (no more than a caret's worth of pixels unlike the settled screen), the screen
// read over and over by bench_screen_watch (a capture every millisecond or two). The first
// opening of the first blurred dialog is set against the median of the later openings of the
// same dialog in the same start: the gap is the cost of the first blur. Prints each start and
// min/median/max over the starts; nothing is asserted (goal: first <= later median + 50 ms).
import fs from 'node:fs';
import path from 'node:path';
import { harness, opt, programBinary, root, webdriver } from './launch.mjs';
import { median, screenWatch, steadyProfile } from './screen_watch.mjs';

const { createProfile, launch, sleep, startDisplay, waitFor } = harness;
const { By, Key } = webdriver;

const binary = programBinary('node bench/frontend/first_dialog.mjs --binary <program> [--starts N] [--later N] [--watch <bench_screen_watch>] [--shots <folder>] [--against <program>]');
const AGAINST = opt('against', null);
const STARTS = Number(opt('starts', 5));
const LATER = Number(opt('later', 5));
const WATCH = path.resolve(opt('watch', path.join(path.dirname(path.resolve(binary)), 'bench/frontend/bench_screen_watch')));
const SHOTS = opt('shots', null);
const SPACE = path.join(root, 'tests/fixtures/compat/space-v1.vspace');
const PASSWORD = 'correct horse battery';
// How long a click is watched: well past the slowest first blur seen on a busy machine. An
// opening not shown by then counts as this long (and is named in the output).
const WATCH_MS = 4000;
// How long a key is watched for its echo.
const KEY_WATCH_MS = 600;
// At most this share of the window unlike the settled screen still counts as showing it.
const SHOWN_SHARE = 0.001;

const stats = (xs) => ({ min: Math.min(...xs), median: median(xs), max: Math.max(...xs) });


async function oneStart(index, watch, program, label) {
  const profile = await steadyProfile(createProfile, SPACE);
  const app = await launch({ profile, dialogAnswers: [], binary: program });
  const d = app.driver;
  const all = (css) => d.findElements(By.css(css));
  const shot = async (name) => {
    if (SHOTS) await app.screenshot(path.join(SHOTS, `${label}start${index + 1}-${name}.png`));
  };
  try {
    const field = await waitFor(async () => {
      const [f] = await all('input[placeholder="Space password..."]');
      return f && (await f.isDisplayed()) ? f : null;
    }, { timeoutMs: 60000, intervalMs: 20, message: 'the lock screen' });
    const shownAt = Date.now();
    const win = await watch.ask(`where ${app.windowId()}`);
    const box = `${win.x} ${win.y} ${win.width} ${win.height}`;
    const tolerance = Math.ceil(SHOWN_SHARE * win.width * win.height);
    // The screen position of an element's centre.
    const centre = async (element) => {
      const r = await d.executeScript(`const r = arguments[0].getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2, devicePixelRatio];`, element);
      return [Math.round(win.x + r[0] * r[2]), Math.round(win.y + r[1] * r[2])];
    };
    const button = async (scope, label) => waitFor(async () => {
      for (const b of await all(`${scope} button`)) if ((await b.getText()).trim() === label) return b;
      return null;
    }, { message: `button ${label}` });
    const settle = async (quietMs = 500) => watch.ask(`still ${box} ${quietMs} 10000`);

    // The lock screen, and the typing a user starts with.
    await shot('lock-screen');
    const keys = [];
    for (const ch of PASSWORD) {
      const name = ch === ' ' ? 'space' : ch;
      const r = await watch.ask(`key ${box} ${name} ${KEY_WATCH_MS}`);
      const changed = r.frames.find((f) => f.before > 0);
      keys.push({ at: Date.now() - shownAt, echo: changed ? changed.t : null });
    }
    await shot('typed');
    if ((await field.getAttribute('value')) !== PASSWORD) throw new Error('the typed password did not reach the field');
    await field.sendKeys(Key.ENTER);
    const veskel = await waitFor(async () => (await all('.ProseMirror span.veskel-mark'))[0], { timeoutMs: 30000, message: 'the note with its veskel' });
    const wait = 3000 - (Date.now() - shownAt);
    if (wait > 0) await sleep(wait);
    await settle(2000);

    // One opening: the click, the capture that first shows the dialog, the close.
    const open = async (target, close) => {
      const [cx, cy] = await centre(target);
      const r = await watch.ask(`click ${box} ${cx} ${cy} ${WATCH_MS}`);
      await waitFor(async () => (await all('[role="dialog"]')).length > 0, { message: 'the dialog' });
      const shown = r.frames.find((f) => f.final <= tolerance && f.before > tolerance);
      const changed = r.frames.find((f) => f.before > tolerance);
      if (!shown) console.log(`  a dialog not shown as it settles within ${WATCH_MS} ms (${r.frames.length} frames)`);
      await close();
      await settle();
      return { shown: shown ? shown.t : WATCH_MS, changed: changed ? changed.t : null, captures: r.captures, span: r.span };
    };
    const dialogs = {
      reveal: async () => {
        const result = await open(veskel, async () => {
          await (await button('[role="dialog"]', 'Close')).click();
          await waitFor(async () => (await all('[role="dialog"]')).length === 0, { message: 'the reveal dialog closed' });
        });
        return result;
      },
      password: async () => {
        const modify = await button('[role="dialog"]', 'Modify Master Password');
        return open(modify, async () => {
          await (await button('[role="dialog"]', 'Cancel')).click();
          await waitFor(async () => !(await d.executeScript(
            'return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Update Password")')),
          { message: 'the change of password closed' });
        });
      },
    };
    const openSettings = async () => {
      await (await waitFor(async () => (await d.findElements(By.xpath('//*[normalize-space(text())="Settings"]')))[0],
        { message: 'Settings' })).click();
      await button('[role="dialog"]', 'Modify Master Password');
      await settle();
    };
    const closeSettings = async () => {
      await (await button('[role="dialog"]', 'Done')).click();
      await waitFor(async () => (await all('[role="dialog"]')).length === 0, { message: 'the settings closed' });
      await settle();
    };

    const order = index % 2 === 0 ? ['reveal', 'password'] : ['password', 'reveal'];
    const kinds = {};
    for (const kind of order) {
      if (kind === 'password') await openSettings();
      const openings = [];
      for (let i = 0; i <= LATER; i += 1) {
        openings.push(await dialogs[kind]());
        if (i === 0) await shot(`${kind}-closed`);
      }
      if (kind === 'password') await closeSettings();
      kinds[kind] = openings;
    }
    const first = kinds[order[0]];
    return {
      kind: order[0],
      all: Object.fromEntries(order.map((k) => [k, kinds[k].map((o) => Math.round(o.shown))])),
      first: first[0].shown,
      firstChanged: first[0].changed,
      later: median(first.slice(1).map((o) => o.shown)),
      other: { kind: order[1], first: kinds[order[1]][0].shown, later: median(kinds[order[1]].slice(1).map((o) => o.shown)) },
      captureMs: median(first.map((o) => o.span / o.captures)),
      keys,
    };
  } finally {
    await app.close();
    await profile.remove();
  }
}

const f = (x) => (x === null ? '       -' : x.toFixed(1).padStart(8));
const row = (label, xs) => {
  const s = stats(xs);
  return `  ${label.padEnd(44)} ${f(s.min)} ${f(s.median)} ${f(s.max)}`;
};

function summary(name, starts) {
  console.log(`\n${name}: over ${starts.length} starts (ms)${' '.repeat(Math.max(1, 34 - name.length))}min   median      max`);
  console.log(row('first opening of the first blurred dialog', starts.map((s) => s.first)));
  console.log(row('median of its later openings', starts.map((s) => s.later)));
  console.log(row('first minus later median (goal <= 50)', starts.map((s) => s.first - s.later)));
  console.log(row('first opening of the other blurred dialog', starts.map((s) => s.other.first)));
  console.log(row('its later openings (median)', starts.map((s) => s.other.later)));
  const echoes = starts.flatMap((s) => s.keys.map((k) => k.echo).filter((e) => e !== null));
  console.log(row('key to echo on the lock screen (all keys)', echoes));
  console.log(row('slowest key echo of a start', starts.map((s) => Math.max(...s.keys.map((k) => k.echo ?? KEY_WATCH_MS)))));
}

// A display of our own, which every launch of this run uses.
const screen = await startDisplay();
process.env.TOLVASSE_E2E_DISPLAY = screen.display;
const watch = screenWatch(WATCH, screen.display);
try {
  if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
  const programs = [{ name: binary, program: path.resolve(binary), label: AGAINST ? 'program-' : '', starts: [] }];
  if (AGAINST) programs.push({ name: AGAINST, program: path.resolve(AGAINST), label: 'against-', starts: [] });
  for (let i = 0; i < STARTS; i += 1) {
    const order = i % 2 === 0 ? programs : [...programs].reverse();
    for (const p of order) {
      const s = await oneStart(i, watch, p.program, p.label);
      p.starts.push(s);
      const echoes = s.keys.map((k) => k.echo).filter((e) => e !== null);
      console.log(`${AGAINST ? p.name + ' ' : ''}start ${i + 1}: ${s.kind.padEnd(8)} first ${f(s.first)} ms (first change ${f(s.firstChanged)}), ` +
        `later median ${f(s.later)} ms, gap ${f(s.first - s.later)} ms; ` +
        `${s.other.kind} after it: first ${f(s.other.first)}, later ${f(s.other.later)}; ` +
        `capture every ${s.captureMs.toFixed(2)} ms; key echo median ${f(median(echoes))} max ${f(Math.max(...echoes))} ms ` +
        `(${echoes.length}/${s.keys.length} seen, typed ${s.keys[0].at}..${s.keys[s.keys.length - 1].at} ms after the lock screen)`);
      console.log(`  every opening (ms): ${JSON.stringify(s.all)}`);
    }
  }
  for (const p of programs) summary(p.name, p.starts);
} finally {
  watch.close();
  await screen.stop();
}
