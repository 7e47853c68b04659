#!/usr/bin/env node
// Runs the end-to-end tests on the real program:
//
//   node tests/e2e/run.mjs --binary <path-to-tolvasse> [--filter <test-name-regex>] [test-file ...]
//
// Starts one virtual display (Xvfb + openbox) for the whole run, then every test file in
// tests/e2e/cases/*.test.mjs (or the ones named) with node:test, one test at a time (they
// share the display). The screen cases (screen*.test.mjs) then run once more on a display with
// a compositing manager, where the X server keeps every window's picture and the page is drawn
// through it: what the screen shows must hold either way. Each launch inside a test gets its
// own folders and session bus (see lib/harness.mjs). Set TOLVASSE_E2E_VERBOSE=1 to echo the
// program's output, and TOLVASSE_E2E_KEEP=1 to keep each test's folders.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay } from './lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
let binary = process.env.TOLVASSE_BINARY;
let filter;
const files = [];
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  if (a === '--binary') binary = argv[++i];
  else if (a.startsWith('--binary=')) binary = a.slice('--binary='.length);
  else if (a === '--filter') filter = argv[++i];
  else if (a.startsWith('--filter=')) filter = a.slice('--filter='.length);
  else if (a === '--help' || a === '-h') {
    console.log('usage: node tests/e2e/run.mjs --binary <program> [--filter <regex>] [test-file ...]');
    process.exit(0);
  } else files.push(path.resolve(a));
}
if (!binary) {
  console.error('run.mjs: --binary <program> is required');
  process.exit(2);
}
binary = path.resolve(binary);
try {
  fs.accessSync(binary, fs.constants.X_OK);
} catch {
  console.error(`run.mjs: ${binary} is not an executable program (build it first)`);
  process.exit(2);
}
if (files.length === 0) {
  const dir = path.join(here, 'cases');
  for (const name of fs.readdirSync(dir).sort()) {
    if (name.endsWith('.test.mjs')) files.push(path.join(dir, name));
  }
  // node --test without files would go looking for tests of its own.
  if (files.length === 0) {
    console.error(`run.mjs: no *.test.mjs in ${dir}`);
    process.exit(2);
  }
}

// One pass of `list` on a display of its own; resolves with node:test's exit code.
async function pass(list, { compositing }) {
  const display = await startDisplay({ compositing });
  const args = ['--test', '--test-concurrency=1'];
  if (filter) args.push('--test-name-pattern', filter);
  args.push(...list);
  const env = { ...process.env, TOLVASSE_BINARY: binary, TOLVASSE_E2E_DISPLAY: display.display };
  if (compositing) env.TOLVASSE_E2E_COMPOSITED = '1';
  else delete env.TOLVASSE_E2E_COMPOSITED;
  const child = spawn(process.execPath, args, { stdio: 'inherit', env });
  const stopChild = () => child.kill('SIGTERM');
  process.on('SIGINT', stopChild);
  process.on('SIGTERM', stopChild);
  const code = await new Promise((resolve) => child.once('exit', (c, s) => resolve(c ?? (s ? 1 : 0))));
  process.off('SIGINT', stopChild);
  process.off('SIGTERM', stopChild);
  await display.stop();
  return code;
}

let code = await pass(files, { compositing: false });
const screenCases = files.filter((f) => /^screen.*\.test\.mjs$/.test(path.basename(f)));
if (screenCases.length > 0) {
  console.log('# the screen cases again, on a display with a compositing manager');
  code = (await pass(screenCases, { compositing: true })) || code;
}
process.exit(code);
