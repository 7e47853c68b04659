// What the page benchmarks start from: the end-to-end harness and WebDriver of tests/e2e, the
// command line's options, and the program to launch.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
const e2e = path.join(root, 'tests/e2e');
export const harness = await import(path.join(e2e, 'lib/harness.mjs'));
export const webdriver = await import(path.join(e2e, 'node_modules/selenium-webdriver/index.js'));

const argv = process.argv.slice(2);

// The value after --<name>, or `fallback` when the option is not given.
export const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};

// The program from --binary (or $TOLVASSE_BINARY), as given; its absolute path is left in
// $TOLVASSE_BINARY, where the harness's launch() finds it. Without one, prints `usage` and
// exits with status 2.
export function programBinary(usage) {
  const binary = opt('binary', process.env.TOLVASSE_BINARY);
  if (!binary) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  process.env.TOLVASSE_BINARY = path.resolve(binary);
  return binary;
}
