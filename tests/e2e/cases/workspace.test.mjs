// The workspace on the real program: first run, create, notes, lock and lockout, cold start,
// second launch, Ctrl+S, language (its Chinese texts drawn). Screenshots land in
// $TOLVASSE_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { createProfile, launch, shutdown, waitFor } from '../lib/harness.mjs';
import { basePage } from '../lib/page.mjs';

after(shutdown);

const SPACE_PASSWORD = 'correct horse battery';
const SPACE_NOTES = [
  { id: '1700000000001', title: 'Plans', content: '<p>Plans</p>' },
  { id: '1700000000000', title: '日记', content: '<p>今天</p>', pinned: true },
];
const TIMEOUT = { timeout: 180000 };


function page(app) {
  const d = app.driver;
  const p = Object.assign(basePage(app), {
    async submitPassword(value) {
      const field = await p.type('Space password...', value);
      await field.sendKeys(Key.ENTER);
    },
  });
  return p;
}

// Every text is drawn, not left blank for want of a font with its glyphs.
async function assertInked(p, texts) {
  for (const text of texts) {
    const element = await p.waitText(text);
    // A glyph of these texts paints 25 to 110 pixels, even under the dialog's dimming. A busy
    // machine may paint the text after it is in the page, so it is measured until it shows.
    const least = 12 * [...text].length;
    let ink = 0;
    await waitFor(async () => (ink = await p.textInk(element)) >= least, { timeoutMs: 10000 })
      .catch(() => assert.fail(`"${text}" paints ${ink} pixels, not ${least}`));
  }
}

async function unlocked(p) {
  await p.waitText('New Note');
}

test('first run: create mode, create, New Note, delete, Ctrl+S, lock and the lockout', TIMEOUT, async (t) => {
  const app = await launch({ dialogAnswers: [true] });
  t.after(() => app.close());
  const p = page(app);
  const file = path.join(app.profile.documents, 'Tolvasse.vspace');

  await p.waitCss('input[placeholder="Confirm password..."]');
  assert.ok(await p.hasText('Create Space'));
  await p.shot('lock-screen-create');

  await p.type('Space password...', 'pw one');
  const confirmField = await p.type('Confirm password...', 'pw one');
  await confirmField.sendKeys(Key.ENTER);
  await unlocked(p);
  assert.ok(fs.existsSync(file), 'the space file is written at once');
  const opened = await app.invoke('load_vault', { filename: file, password: 'pw one' });
  assert.equal(opened.ok, true, opened.error);
  assert.deepEqual(JSON.parse(opened.value).map((n) => n.title), ['Untitled Note']);
  assert.deepEqual(await p.noteTitles(), ['Untitled Note']);

  await (await p.waitText('New Note')).click();
  await waitFor(async () => (await p.noteTitles()).length === 2, { message: 'two notes' });
  assert.equal((await p.all('[data-testid="unsaved-dot"]')).length, 1);
  await p.shot('main-layout');

  // Delete the lower note: its button shows under the pointer; the shell's question is answered yes.
  const rows = await p.all('aside nav > div');
  await p.d.actions().move({ origin: rows[1] }).perform();
  await rows[1].findElement(By.css('button[title="Delete"]')).click();
  await waitFor(async () => (await p.noteTitles()).length === 1, { message: 'one note after delete' });

  const before = fs.statSync(file).mtimeMs;
  await p.d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitFor(() => fs.statSync(file).mtimeMs !== before, { message: 'the save of Ctrl+S' });
  await p.waitText('Saved ✓').catch(() => undefined);
  const reread = await app.invoke('load_vault', { filename: file, password: 'pw one' });
  assert.equal(JSON.parse(reread.value).length, 1);
  assert.equal((await p.all('[data-testid="unsaved-dot"]')).length, 0);

  await (await p.waitText('Lock')).click();
  await p.waitText('Unlock');
  for (let i = 0; i < 3; i += 1) {
    await p.submitPassword('wrong');
    if (i < 2) await p.waitText('Invalid password or corrupted space.', 30000);
  }
  const countdown = await p.waitText('Too many attempts. Retry in 29s.', 10000).catch(async () =>
    p.waitText('Too many attempts. Retry in 28s.', 5000));
  assert.ok(countdown);
  await p.shot('lock-screen-lockout');
  const field = await p.waitCss('input[placeholder="Space password..."]');
  assert.equal(await field.isEnabled(), false);

  await waitFor(async () => field.isEnabled(), { timeoutMs: 35000, message: 'the end of the lockout' });
  await p.submitPassword('pw one');
  await unlocked(p);
});

test('a ".vspace" argument opens in unlock mode; a second launch asks and switches; Chinese', TIMEOUT, async (t) => {
  const profile = await createProfile();
  t.after(() => profile.remove());
  const first = path.join(profile.cwd, 'first.vspace');
  const second = path.join(profile.cwd, 'second.vspace');
  // The two space files are written by the program itself, in a launch of their own.
  const writer = await launch({ profile });
  for (const filename of [first, second]) {
    const r = await writer.invoke('save_vault', { filename, password: SPACE_PASSWORD, content: JSON.stringify(SPACE_NOTES) });
    assert.equal(r.ok, true, r.error);
  }
  await writer.close();
  // The one scripted answer: OK to the switch confirmation.
  const app = await launch({ profile, args: [first], dialogAnswers: [true] });
  t.after(() => app.close());
  const p = page(app);

  await p.waitText('Unlock');
  assert.equal((await p.all('input[placeholder="Confirm password..."]')).length, 0);
  await app.waitForStdout(`🔴 [React] 最终决定加载的空间路径: ${first}`);
  await p.submitPassword(SPACE_PASSWORD);
  await unlocked(p);
  assert.deepEqual(await p.noteTitles(), ['Plans', '日记']);

  const handoff = await app.launchSecond([second]);
  assert.equal(handoff.code, 0, handoff.stderr);
  await p.waitText('Unlock');
  await p.submitPassword(SPACE_PASSWORD);
  await unlocked(p);

  await (await p.waitText('Settings')).click();
  const pathField = await p.waitCss('input[readonly]');
  assert.equal(await pathField.getAttribute('value'), second);
  await p.waitText(`Version 1.0.4 (Crypto Engine: v1)`);
  await p.shot('settings-en');

  const language = await p.waitCss('select[aria-label="Language"]');
  await language.findElement(By.css('option[value="zh"]')).click();
  await p.waitText('偏好设置');
  assert.equal(await app.waitForWindowTitle('Tolvasse'), 'Tolvasse');
  await p.shot('settings-zh');
  await assertInked(p, ['偏好设置', '完成']);
  await (await p.waitText('完成')).click();
  await p.waitText('新建手记');
  assert.deepEqual(await p.noteTitles(), ['Plans', '日记']);
  // The Latin title shows that the measure sees glyphs at all.
  await assertInked(p, ['Plans', '新建手记', '日记']);
  assert.equal(await p.d.executeScript('return localStorage.getItem("tolvasse-lang")'), 'zh');
});

test('an edit saved or locked within the editor\'s debounce reaches the file', TIMEOUT, async (t) => {
  const app = await launch();
  t.after(() => app.close());
  const p = page(app);
  const file = path.join(app.profile.documents, 'Tolvasse.vspace');
  await p.type('Space password...', 'pw');
  (await p.type('Confirm password...', 'pw')).sendKeys(Key.ENTER);
  await unlocked(p);
  const contentOf = async () => {
    const r = await app.invoke('load_vault', { filename: file, password: 'pw' });
    assert.equal(r.ok, true, r.error);
    return JSON.parse(r.value)[0];
  };

  const editor = await p.waitCss('.ProseMirror');
  await editor.click();
  await p.d.actions().sendKeys('Quick words').keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await contentOf()).content.includes('Quick words'), { message: 'the typed words in the file' });
  assert.equal((await contentOf()).title, 'Quick words');

  await editor.click();
  await p.d.actions().sendKeys(' more').perform();
  await (await p.waitText('Lock')).click();
  // The session asks with the web view's own confirmation box before locking.
  await waitFor(async () => p.d.switchTo().alert().then(() => true, () => false), { message: 'the confirmation box' });
  const box = await p.d.switchTo().alert();
  assert.equal(await box.getText(), 'Save unsaved changes before locking?');
  await box.accept();
  await p.waitText('Unlock');
  assert.match((await contentOf()).content, /Quick words more/);
});
