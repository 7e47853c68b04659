// The shell around the page as the harness sees it: automation only when both switches are
// on, later launches handing over, scripted and real dialogs.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { createProfile, launch, shutdown, waitFor } from '../lib/harness.mjs';

after(shutdown);

test('automation is refused unless both the argument and the variable are given', { timeout: 120000 }, async () => {
  const cases = [
    { why: 'no --automation argument', options: { automationArg: false } },
    { why: 'no TOLVASSE_AUTOMATION=1', options: { automationEnv: false } },
  ];
  for (const c of cases) {
    await assert.rejects(launch({ ...c.options, startTimeoutMs: 10000 }), undefined, c.why);
  }
});

test('a later launch hands its first ".vspace" argument over and exits 0', { timeout: 120000 }, async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await app.waitForTransport();
  const second = await app.launchSecond(['notes.txt', 'c.vspace', 'd.vspace']);
  assert.equal(second.code, 0, second.stderr);
  assert.equal(await app.waitForStdout('[Vorn SingleInstance] 收到新实例参数: c.vspace'),
    '[Vorn SingleInstance] 收到新实例参数: c.vspace');
  await app.waitForStdout('[Vorn] 准备将路径交接给前端... c.vspace');
  assert.ok(!app.stdout.some((l) => l.includes('d.vspace')), app.stdout.join('\n'));

  const idle = await app.launchSecond(['readme.md']);
  assert.equal(idle.code, 0, idle.stderr);
  assert.equal(app.stdout.filter((l) => l.startsWith('[Vorn SingleInstance]')).length, 1);
});

test('scripted dialog answers stand in for the dialogs, in order', { timeout: 120000 }, async (t) => {
  const app = await launch({ dialogAnswers: ['/tmp/chosen.vspace', null, false, null] });
  t.after(() => app.close());
  await app.waitForTransport();
  const calls = [
    ['plugin:dialog|open', { options: { multiple: false, directory: false } }, '/tmp/chosen.vspace'],
    ['plugin:dialog|save', { options: {} }, null],
    ['plugin:dialog|ask', { message: 'Switch?', title: 'Tolvasse' }, false],
    ['plugin:dialog|message', { message: 'Done', title: 'Tolvasse' }, null],
  ];
  for (const [cmd, args, expected] of calls) {
    const reply = await app.invoke(cmd, args);
    assert.deepEqual(reply, { ok: true, value: expected }, cmd);
  }
  await app.appendDialogAnswers([true]);
  assert.deepEqual(await app.invoke('plugin:dialog|confirm', { message: 'Sure?' }), { ok: true, value: true });
  const exhausted = await app.invoke('plugin:dialog|ask', { message: 'Again?' });
  assert.equal(exhausted.ok, false);
});

test('a real GTK question dialog is answered with the keyboard', { timeout: 120000 }, async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await app.waitForTransport();
  await app.driver.executeScript(`
    window.__e2eAnswer = undefined;
    window.__TOLVASSE_IPC__.invoke('plugin:dialog|ask', { message: 'Keep going?', title: 'E2E question' })
      .then((v) => { window.__e2eAnswer = v; }, (e) => { window.__e2eAnswer = 'error: ' + e; });`);
  const id = await app.findWindow(['--onlyvisible', '--name', '^E2E question$']);
  app.xdotool('windowactivate', '--sync', id);
  app.xdotool('key', '--clearmodifiers', 'Return');
  const answer = await waitFor(() => app.driver.executeScript(
    'return window.__e2eAnswer === undefined ? null : { value: window.__e2eAnswer };'),
  { timeoutMs: 10000, message: 'the dialog answer' });
  assert.deepEqual(answer, { value: true });
});

test('window state and browser storage survive a restart', { timeout: 120000 }, async (t) => {
  const profile = await createProfile();
  t.after(() => profile.remove());

  const first = await launch({ profile });
  await first.waitForTransport();
  await first.driver.executeScript('localStorage.setItem("e2e-key", "kept")');
  const id = await first.onWindow((wid) => {
    first.xdotool('windowsize', '--sync', wid, '900', '650');
    return wid;
  });
  await waitFor(() => /Geometry: 900x650/.test(first.xdotool('getwindowgeometry', id)),
    { message: 'the new size' });
  await first.close();
  assert.ok(fs.existsSync(path.join(profile.dataFolder, '.window-state.json')),
    'no .window-state.json in the data folder');

  const second = await launch({ profile });
  t.after(() => second.close());
  await second.waitForTransport();
  assert.equal(await second.driver.executeScript('return localStorage.getItem("e2e-key")'), 'kept');
  const geometry = await waitFor(() => {
    const wid = second.windowId();
    return wid && second.xdotool('getwindowgeometry', wid);
  }, { message: 'the window' });
  assert.match(geometry, /Geometry: 900x650/);
});
