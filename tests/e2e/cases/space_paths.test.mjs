// A space is made only where the system can find it again: with a Documents folder so deep
// that the space's path is longer than the system takes, the lock screen offers to create it
// (no file is seen there), and creating it fails as any failed creation does and writes
// nothing, where it used to write a space that no later start could open or see, and that the
// next creation replaced.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { createProfile, launch, shutdown } from '../lib/harness.mjs';
import { basePage } from '../lib/page.mjs';

after(shutdown);

const TIMEOUT = { timeout: 180000 };

test('a space whose path is too long for the system is never created', TIMEOUT, async (t) => {
  const profile = await createProfile();
  t.after(() => profile.remove());
  // Documents at 4,085 bytes: "/Tolvasse.vspace" makes the space's path 4,100 bytes long.
  let documents = path.join(profile.home, 'Deep');
  while (documents.length < 4085) {
    documents += '/' + 'd'.repeat(Math.min(200, 4085 - documents.length - 1));
  }
  assert.equal(documents.length, 4085);
  fs.mkdirSync(documents, { recursive: true });
  fs.writeFileSync(path.join(profile.configHome, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${documents}"\n`);
  const file = path.join(documents, 'Tolvasse.vspace');

  const app = await launch({ profile });
  t.after(() => app.close());
  const p = basePage(app);
  await p.waitCss('input[placeholder="Confirm password..."]');
  await p.type('Space password...', 'pw one');
  const confirmField = await p.type('Confirm password...', 'pw one');
  await confirmField.sendKeys(Key.ENTER);
  await p.waitText('Invalid password or corrupted space.');
  await p.shot('create-refused-path-too-long');

  assert.deepEqual(fs.readdirSync(documents), [], 'nothing is written');
  assert.ok(await p.hasText('Create Space'), 'the lock screen still offers to create the space');
  assert.deepEqual(await app.invoke('check_vault_exists', { path: file }), { ok: true, value: false });
  assert.deepEqual(await app.invoke('save_vault', { filename: file, password: 'pw', content: '[]' }),
    { ok: false, error: 'Failed to save vault: File name too long (os error 36)' });
});
