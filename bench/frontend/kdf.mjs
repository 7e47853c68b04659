#!/usr/bin/env node
// Key derivation as the page sees it, on the real program (WebKitWebDriver on a virtual display):
//
//   node bench/frontend/kdf.mjs --binary build/<dir>/tolvasse [--starts 5] [--calls 20]
//        [--raw build/<dir>/bench/bench_kdf_raw] [--raw-reps 20] [--cpus LIST]
//
// Each start of the program finds a tiny space (tests/fixtures/compat/space-v1.vspace, two
// notes) as Documents/Tolvasse.vspace, so it opens on the lock screen. Once the password field
// has been shown for a second, the page calls
// `window.__TOLVASSE_IPC__.invoke('load_vault', {filename, password})`: the first call (the
// unlock, the first derivation of the process), then --calls more one after the other, each
// timed in the page from the call to its reply. A tiny command that derives nothing
// (`check_vault_exists`) is timed as often, for the transport's share of a small call.
//
// The floor is raw libargon2 with the same cost on warm memory (bench_kdf_raw), run before and
// after every start, so that it sees the machine as the program did; the best raw run is the
// floor (the goals' figures; which runs count, see --cpus below). The machine's load moves both sides together, so
// each start is also set against the better of the two raw runs beside it. The processors of
// these shared machines do not run alike (the same derivation can take 8 ms on one and 14 ms
// on another at the same moment, and a process mostly stays where it started), so the raw run
// is also made once on each processor after every start, for the spread the program's
// derivation may meet.
//
// --cpus LIST (as taskset -c takes it: "3", "2,5", "0-3") holds both sides to the same
// processors: the program's process (all its threads, from the lock screen on; the web
// process is left where it is) and the raw runs beside each start. Pinned, the floor is the
// best raw run on those processors (the runs beside the starts and the per-processor runs on
// them); unpinned, the best of all raw runs, the per-processor ones included. A pinned run
// prints its ratios against both.
//
// The program runs with its start-up timeline on, which tells whether the key-derivation arena had been warmed
// before the first call. The page's clock moves in whole milliseconds, so a single call is
// known to about 1 ms; the mean of the later calls, from one span, is finer.
// Prints min/median/max over the starts and the ratios against the best raw run; nothing is
// asserted (goals: first call <= 1.5x, median of the later calls <= 1.3x).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { harness, opt, programBinary, root, webdriver } from './launch.mjs';

const { createProfile, launch, shutdown, sleep, waitFor } = harness;
const { By } = webdriver;

const binary = programBinary('node bench/frontend/kdf.mjs --binary <program> [--starts N] [--calls N] [--raw <bench_kdf_raw>] [--raw-reps N] [--cpus LIST]');
const STARTS = Number(opt('starts', 5));
const CALLS = Number(opt('calls', 20));
const RAW_REPS = Number(opt('raw-reps', 20));
const RAW = path.resolve(opt('raw', path.join(path.dirname(path.resolve(binary)), 'bench/bench_kdf_raw')));
const SPACE = path.join(root, 'tests/fixtures/compat/space-v1.vspace');
const SPACE_TEXT = fs.readFileSync(path.join(root, 'tests/fixtures/compat/space-v1.json'), 'utf8').trimEnd();
const PASSWORD = 'correct horse battery';
const WARMED = 'key-derivation arena warmed';
const CPU_LIST = opt('cpus', null);
// The processors of --cpus, as numbers.
const CPUS = CPU_LIST === null ? null : CPU_LIST.split(',').flatMap((part) => {
  const m = /^(\d+)(?:-(\d+))?$/.exec(part);
  if (!m) throw new Error(`--cpus: not a list of processors: ${CPU_LIST}`);
  const [first, last] = [Number(m[1]), Number(m[2] ?? m[1])];
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const stats = (xs) => ({ min: Math.min(...xs), median: median(xs), max: Math.max(...xs) });
// CLOCK_MONOTONIC in ms, the clock of the program's start-up timeline.
const mono = () => Number(process.hrtime.bigint()) / 1e6;

// One raw run, on the processors of `cpus` ("3", "0-3") or wherever the scheduler puts it.
function raw(cpus) {
  if (!fs.existsSync(RAW)) throw new Error(`no ${RAW}: build bench_kdf_raw or pass --raw`);
  const command = cpus === undefined || cpus === null ? [RAW] : ['taskset', '-c', String(cpus), RAW];
  const r = spawnSync(command[0], [...command.slice(1), '--reps', String(RAW_REPS)], { encoding: 'utf8' });
  const line = (r.stdout || '').split('\n').find((l) => l.startsWith('kdf_raw {'));
  if (r.status !== 0 || !line) throw new Error(`bench_kdf_raw failed (${r.status}): ${r.stderr}`);
  return JSON.parse(line.slice('kdf_raw '.length));
}

// The stamp (CLOCK_MONOTONIC ms) of a start-up timeline step in the program's output, or null.
function stamp(app, step) {
  for (const line of app.stderr) {
    const m = /startup-timeline\s+\S+ ms mono=([0-9.]+) (.*)$/.exec(line);
    if (m && m[2] === step) return Number(m[1]);
  }
  return null;
}

async function oneStart() {
  const profile = await createProfile();
  fs.copyFileSync(SPACE, path.join(profile.documents, 'Tolvasse.vspace'));
  const file = path.join(profile.documents, 'Tolvasse.vspace');
  const app = await launch({ profile, dialogAnswers: [], env: { TOLVASSE_STARTUP_TIMELINE: '1' } });
  try {
    const d = app.driver;
    // The lock screen of an existing space: the password field shown, no confirmation field.
    await waitFor(async () => {
      const [field] = await d.findElements(By.css('input[placeholder="Space password..."]'));
      if (!field || !(await field.isDisplayed())) return false;
      return (await d.findElements(By.css('input[placeholder="Confirm password..."]'))).length === 0;
    }, { timeoutMs: 60000, intervalMs: 20, message: 'the lock screen' });
    if (CPU_LIST !== null) {
      const pid = app.programPid();
      if (!pid) throw new Error('--cpus: the program\'s process is not found');
      const r = spawnSync('taskset', ['-a', '-p', '-c', CPU_LIST, String(pid)], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`taskset -a -p -c ${CPU_LIST} ${pid}: ${r.stderr}`);
    }
    const shownAt = mono();
    await sleep(1000);
    const callAt = mono();
    const warmedAt = stamp(app, WARMED);
    const r = await d.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [filename, password, calls, expected] = [arguments[0], arguments[1], arguments[2], arguments[3]];
       const ipc = window.__TOLVASSE_IPC__;
       const timed = async (cmd, args) => {
         const t0 = performance.now();
         const value = await ipc.invoke(cmd, args);
         return [performance.now() - t0, value];
       };
       (async () => {
         const [first, text] = await timed('load_vault', { filename, password });
         if (text !== expected) throw new Error('load_vault opened other text than the space holds');
         const later = [];
         const l0 = performance.now();
         for (let i = 0; i < calls; i += 1) {
           const [t, again] = await timed('load_vault', { filename, password });
           if (again !== expected) throw new Error('load_vault opened other text than the space holds');
           later.push(t);
         }
         // The mean, from one span: finer than the page clock's step.
         const mean = (performance.now() - l0) / calls;
         const tiny = [];
         for (let i = 0; i < calls; i += 1) {
           const [t, exists] = await timed('check_vault_exists', { path: filename });
           if (exists !== true) throw new Error('check_vault_exists: ' + exists);
           tiny.push(t);
         }
         // The page clock's step, for the precision of the figures.
         let step = Infinity;
         for (let i = 0, a = performance.now(); i < 200000 && step === Infinity; i += 1) {
           const b = performance.now();
           if (b > a) step = b - a;
         }
         return { first, later, mean, tiny, step };
       })().then(done, (e) => done({ error: String((e && e.stack) || e) }));`,
      file, PASSWORD, CALLS, SPACE_TEXT,
    );
    if (r.error) throw new Error(r.error);
    const dispatchedAt = stamp(app, 'page command: load_vault');
    return {
      ...r,
      warmedBeforeCall: warmedAt !== null && warmedAt < callAt,
      warmedBeforeShown: warmedAt === null ? null : shownAt - warmedAt,
      dispatchAfterCall: dispatchedAt === null ? null : dispatchedAt - callAt,
    };
  } finally {
    await app.close();
    await profile.remove();
  }
}

const f = (x) => x.toFixed(2).padStart(8);
const row = (label, xs) => {
  const s = stats(xs);
  return `  ${label.padEnd(46)} ${f(s.min)} ${f(s.median)} ${f(s.max)}`;
};

try {
  const raws = [raw(CPU_LIST)];
  const starts = [];
  for (let i = 0; i < STARTS; i += 1) {
    const s = await oneStart();
    raws.push(raw(CPU_LIST));
    // The floor beside this start alone: the better of the raw runs just before and after it.
    s.beside = Math.min(raws[i].best, raws[i + 1].best);
    s.perCpu = Array.from({ length: os.availableParallelism() }, (_, cpu) => raw(cpu).best);
    starts.push(s);
  }
  // Unpinned: the best of every raw run. Pinned: the best on the program's processors.
  const floorAll = Math.min(...raws.map((r) => r.best), ...starts.flatMap((s) => s.perCpu));
  const floorPinned = CPUS === null ? null
    : Math.min(...raws.map((r) => r.best), ...starts.flatMap((s) => CPUS.filter((c) => c < s.perCpu.length).map((c) => s.perCpu[c])));
  const floor = floorPinned ?? floorAll;
  const firsts = starts.map((s) => s.first);
  const medians = starts.map((s) => median(s.later));
  const worsts = starts.map((s) => Math.max(...s.later));
  const tinies = starts.map((s) => median(s.tiny));
  console.log(`load_vault of a ${SPACE_TEXT.length}-byte space from the page, ${STARTS} starts, ${CALLS} later calls each (ms: min median max):`);
  console.log(CPU_LIST === null ? '  not pinned: the program and the raw runs beside it run where the scheduler puts them'
    : `  pinned: the program's process and the raw runs beside it on processors ${CPU_LIST}`);
  console.log(row('raw Argon2id, best of each floor run', raws.map((r) => r.best)));
  console.log(row('raw Argon2id, median of each floor run', raws.map((r) => Math.min(r.hash_raw.median, r.arena.median))));
  console.log(row('first call (lock screen shown + 1 s)', firsts));
  console.log(row(`median of the ${CALLS} later calls`, medians));
  console.log(row(`worst of the ${CALLS} later calls`, worsts));
  console.log(row(`mean of the ${CALLS} later calls (one span)`, starts.map((s) => s.mean)));
  console.log(row('tiny command (check_vault_exists), median', tinies));
  console.log(`  floor: ${CPUS === null ? 'best of all raw runs' : `best raw run on processors ${CPU_LIST}`} ${floor.toFixed(2)} ms` +
    `${CPUS === null ? '' : `; best of all raw runs ${floorAll.toFixed(2)} ms`}; page clock step ${Math.max(...starts.map((s) => s.step)).toFixed(3)} ms`);
  console.log(`  arena warmed before the first call: ${starts.filter((s) => s.warmedBeforeCall).length} of ${STARTS} starts` +
    ` (${starts.map((s) => (s.warmedBeforeShown === null ? 'never' : `${s.warmedBeforeShown.toFixed(0)} ms`)).join(', ')} before the lock screen was seen)`);
  const ratio = (xs) => `${(Math.min(...xs) / floor).toFixed(2)}x ${(median(xs) / floor).toFixed(2)}x ${(Math.max(...xs) / floor).toFixed(2)}x`;
  console.log(`  ratio first call / best raw (min median max)        ${ratio(firsts)}   goal <= 1.5x`);
  console.log(`  ratio median of later calls / best raw              ${ratio(medians)}   goal <= 1.3x`);
  console.log(`  ratio worst of later calls / best raw               ${ratio(worsts)}`);
  if (CPUS !== null) {
    const ratioAll = (xs) => `${(Math.min(...xs) / floorAll).toFixed(2)}x ${(median(xs) / floorAll).toFixed(2)}x ${(Math.max(...xs) / floorAll).toFixed(2)}x`;
    console.log(`  against the best of all raw runs: first ${ratioAll(firsts)}, median of later ${ratioAll(medians)}, worst ${ratioAll(worsts)}`);
  }
  // The same against the floor measured beside each start, which the machine's load at that
  // moment moves as it moves the program.
  const beside = (f) => {
    const xs = starts.map((s) => f(s) / s.beside);
    return `${Math.min(...xs).toFixed(2)}x ${median(xs).toFixed(2)}x ${Math.max(...xs).toFixed(2)}x`;
  };
  const spread = starts.map((s) => stats(s.perCpu));
  console.log(`  raw Argon2id on each processor after each start, best per processor: fastest ${spread.map((x) => x.min.toFixed(1)).join(' ')},` +
    ` median ${spread.map((x) => x.median.toFixed(1)).join(' ')}, slowest ${spread.map((x) => x.max.toFixed(1)).join(' ')} ms`);
  console.log(`  per start, against the raw runs beside it: first ${beside((s) => s.first)}, median ${beside((s) => median(s.later))}, worst ${beside((s) => Math.max(...s.later))}`);
  console.log(`kdf_page ${JSON.stringify({ cpus: CPU_LIST, floor, floorAll, floorPinned, firsts, medians, worsts, means: starts.map((s) => s.mean), tinies, beside: starts.map((s) => s.beside), raws: raws.map((r) => r.best), perCpu: starts.map((s) => s.perCpu), warmed: starts.map((s) => s.warmedBeforeCall) })}`);
} catch (e) {
  console.error(e.stack || e);
  process.exitCode = 1;
} finally {
  await shutdown();
}
