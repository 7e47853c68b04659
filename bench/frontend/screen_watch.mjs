// bench_screen_watch on a test display, for the benchmarks that read the X screen: one command
// a line, one JSON answer each (the commands are listed in screen_watch.c).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

/** Starts `program` (bench_screen_watch) on `display` -> {ask(command) -> answer, close()}. */
export function screenWatch(program, display) {
  if (!fs.existsSync(program)) throw new Error(`no ${program}: build bench_screen_watch or pass --watch`);
  const child = spawn(program, [], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()(JSON.parse(line)));
  const ask = (command) => new Promise((resolve, reject) => {
    waiting.push((answer) => (answer.error ? reject(new Error(`${command}: ${answer.error}`)) : resolve(answer)));
    child.stdin.write(command + '\n');
  });
  return { ask, close: () => { child.stdin.end(); } };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** A fresh profile (the harness's `createProfile`) whose Documents folder holds `space` as
 * Tolvasse.vspace, with a caret that does not blink: the screen then changes only where the
 * page does. */
export async function steadyProfile(createProfile, space) {
  const profile = await createProfile({ steadyCaret: true });
  fs.copyFileSync(space, path.join(profile.documents, 'Tolvasse.vspace'));
  return profile;
}
