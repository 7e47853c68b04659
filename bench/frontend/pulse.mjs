#!/usr/bin/env node
// The lock screen's pulsing error line: the processor time it takes while it shows, set against
// its floor, the same line pulsing alone on a bare page in a bare web view drawn the same way
// (bench_pulse_floor), on a virtual display of the run's own:
//
//   node bench/frontend/pulse.mjs --binary build/<dir>/tolvasse [--rounds 5] [--seconds 5]
//        [--floor build/<dir>/bench/frontend/bench_pulse_floor] [--against <another build>]
//
// Every round starts the program on a tiny space (tests/fixtures/compat/space-v1.vspace), takes
// the idle lock screen for --seconds, types a wrong password (the error line then pulses for as
// long as the lock screen shows) and takes it again; then the floor is started and taken the
// same way. What is taken is the processor time of the web process, of the program itself
// (which paints the page's frames into the window) and of the X server, read off /proc over
// the span, as cores (processor seconds a second). Which side goes first alternates between
// rounds; with --against another build of the program is taken in every round as well. The
// pointer rests outside the window and the caret does not blink, so nothing else moves. Prints
// each round and min/median/max over the rounds; nothing is asserted.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { harness, opt, programBinary, root, webdriver } from './launch.mjs';
import { median, steadyProfile } from './screen_watch.mjs';

const { createProfile, launch, sleep, startDisplay, waitFor } = harness;
const { By, Key } = webdriver;

const binary = programBinary('node bench/frontend/pulse.mjs --binary <program> [--rounds N] [--seconds S] [--floor <bench_pulse_floor>] [--against <program>]');
const AGAINST = opt('against', null);
const ROUNDS = Number(opt('rounds', 5));
const SECONDS = Number(opt('seconds', 5));
const FLOOR = path.resolve(opt('floor', path.join(path.dirname(path.resolve(binary)), 'bench/frontend/bench_pulse_floor')));
const SPACE = path.join(root, 'tests/fixtures/compat/space-v1.vspace');
const TICKS = 100; // clock ticks a second in /proc/<pid>/stat (USER_HZ on Linux)
// Time for what the page does right after it shows (fonts, a fading scroll bar) to pass.
const QUIET_MS = 1500;

const stat = (pid) => {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return s.slice(s.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
};
const name = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};
// Processor ticks of a process so far, its threads included.
const ticks = (pid) => {
  const f = stat(pid);
  return f ? Number(f[11]) + Number(f[12]) : NaN;
};
const descendants = (pid) => {
  const out = [];
  const all = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
  const parents = new Map(all.map((p) => [p, Number((stat(p) || [])[1])]));
  const walk = (p) => {
    for (const [child, parent] of parents) {
      if (parent === p) {
        out.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return out;
};
const webProcess = (pid) => waitFor(() => descendants(pid).find((p) => name(p).startsWith('WebKitWebProces')),
  { timeoutMs: 10000, message: `the web process of ${pid}` });

// Cores each process takes over `seconds`: {web, ui, x}.
async function cores(pids, seconds) {
  const at = Object.fromEntries(Object.entries(pids).map(([k, p]) => [k, ticks(p)]));
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const span = Number(process.hrtime.bigint() - t0) / 1e9;
  return Object.fromEntries(Object.entries(pids).map(([k, p]) => [k, (ticks(p) - at[k]) / TICKS / span]));
}

async function program(exe, xServer) {
  const profile = await steadyProfile(createProfile, SPACE);
  const app = await launch({ profile, binary: exe });
  try {
    const d = app.driver;
    const field = await waitFor(async () => {
      const [f] = await d.findElements(By.css('input[placeholder="Space password..."]'));
      return f && (await f.isDisplayed()) ? f : null;
    }, { timeoutMs: 60000, intervalMs: 50, message: 'the lock screen' });
    app.xdotool('mousemove', '1270', '1010');
    const pids = { web: await webProcess(app.programPid()), ui: app.programPid(), x: xServer };
    await sleep(QUIET_MS);
    const idle = await cores(pids, SECONDS);
    await field.sendKeys('not the password', Key.ENTER);
    await waitFor(async () => (await d.findElements(By.css('p[role="alert"]'))).length > 0, { timeoutMs: 30000, message: 'the error line' });
    await sleep(QUIET_MS);
    const pulse = await cores(pids, SECONDS);
    return { idle, pulse };
  } finally {
    await app.close();
    await profile.remove();
  }
}

async function floor(env, xServer) {
  const child = spawn(FLOOR, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const lines = readline.createInterface({ input: child.stdout });
    await new Promise((resolve, reject) => {
      lines.on('line', (l) => l === 'pulse-floor ready' && resolve());
      child.once('exit', (c) => reject(new Error(`bench_pulse_floor ended (${c})`)));
    });
    const pids = { web: await webProcess(child.pid), ui: child.pid, x: xServer };
    await sleep(QUIET_MS);
    return { pulse: await cores(pids, SECONDS) };
  } finally {
    child.kill('SIGTERM');
  }
}

const f = (x) => x.toFixed(3).padStart(7);
const three = (c) => `web ${f(c.web)}  program ${f(c.ui)}  X ${f(c.x)}  all ${f(c.web + c.ui + c.x)}`;
const row = (label, xs) => `  ${label.padEnd(34)} ${f(Math.min(...xs))} ${f(median(xs))} ${f(Math.max(...xs))}`;

if (!fs.existsSync(FLOOR)) throw new Error(`no ${FLOOR}: build bench_pulse_floor or pass --floor`);
const screen = await startDisplay();
process.env.TOLVASSE_E2E_DISPLAY = screen.display;
const floorEnv = { ...process.env, DISPLAY: screen.display };
try {
  const sides = [{ label: binary, run: () => program(path.resolve(binary), screen.serverPid), rounds: [] }];
  if (AGAINST) sides.push({ label: AGAINST, run: () => program(path.resolve(AGAINST), screen.serverPid), rounds: [] });
  sides.push({ label: 'floor (bare page, same pulse)', run: () => floor(floorEnv, screen.serverPid), rounds: [] });
  for (let i = 0; i < ROUNDS; i += 1) {
    const order = i % 2 === 0 ? sides : [...sides].reverse();
    for (const s of order) {
      const r = await s.run();
      s.rounds.push(r);
      console.log(`round ${i + 1} ${s.label}:${r.idle ? ` idle lock screen: ${three(r.idle)};` : ''} pulsing: ${three(r.pulse)}`);
    }
  }
  console.log(`\ncores over ${ROUNDS} rounds of ${SECONDS} s${' '.repeat(12)}min  median     max`);
  for (const s of sides) {
    console.log(s.label);
    for (const kind of ['idle', 'pulse']) {
      if (!s.rounds[0][kind]) continue;
      for (const k of ['web', 'ui', 'x']) {
        console.log(row(`${kind === 'idle' ? 'idle lock screen' : 'error line pulsing'}: ${{ web: 'web process', ui: 'program', x: 'X server' }[k]}`,
          s.rounds.map((r) => r[kind][k])));
      }
    }
  }
} finally {
  await screen.stop();
}
