// A quick click on a veskel with the pass phrase typed at once, as real X input (XTest through
// xdotool), while a listener of the test makes the page slow to handle the press: the keys go to
// the reveal dialog, which opens the veskel, and the note is left as it was. A press on the
// veskel that ends elsewhere gives the keys back to the editor from its release, and keys after
// a press anywhere else go to the note as ever; a line selected by keys is cut and pasted with
// the veskel in it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, test } from 'node:test';
import { shutdown, sleep, waitFor } from '../lib/harness.mjs';
import { onScreen, openSpace, screenPoint } from '../lib/xinput.mjs';

after(shutdown);

const PASSWORD = 'click pw';
const VESKEL_KEY = 'vk one';
const SECRET = 'noon sharp, pier 7';
const TIMEOUT = { timeout: 240000 };
// The page takes 150 ms over every press, as a loaded machine may.
const SLOW_PRESS = `document.addEventListener('mousedown', () => {
  const until = performance.now() + 150; while (performance.now() < until) {} }, true);`;

test('a quick click on a veskel and the pass phrase typed at once reveal it and leave the note', TIMEOUT, async (t) => {
  const notes = async (writer) => {
    const sealed = await writer.invoke('encrypt_secret', { plaintext: SECRET, key: VESKEL_KEY });
    assert.equal(sealed.ok, true, sealed.error);
    const span = `<span data-cover="noon" data-secret="${sealed.value}" class="veskel-mark" data-type="veskelNode" contenteditable="false">noon</span>`;
    return [{
      id: '1700000000000', title: 'Meeting', content: `<p>Meeting</p><p>Meet at ${span} by the pier</p>`,
      veskelKeyHash: crypto.createHash('sha256').update(VESKEL_KEY).digest('hex'),
    }];
  };
  const { app, p } = await openSpace(t, notes, PASSWORD);
  const d = app.driver;
  const veskel = await p.waitCss('.ProseMirror span.veskel-mark');
  // The end of "pier" and the start of its line, in the page.
  const pier = await d.executeScript(`const line = document.querySelectorAll('.ProseMirror > p')[1];
    const text = line.lastChild;
    const range = document.createRange(); range.setStart(text, text.length - 4); range.setEnd(text, text.length);
    const r = range.getBoundingClientRect();
    return { x: r.right - 1, y: r.top + r.height / 2, lineLeft: line.getBoundingClientRect().left };`);
  let lastLine = '';
  const secondLine = async () => (lastLine = await d.executeScript('return document.querySelectorAll(".ProseMirror > p")[1].innerHTML'));
  const keepsVeskel = async (what) => {
    const html = await secondLine();
    assert.match(html, /^Meet at <span data-cover="noon" data-secret="v1:[^"]+" class="veskel-mark" data-type="veskelNode" contenteditable="false">noon<\/span> by the pier/, `${what}: ${html}`);
    return html;
  };
  const id = await app.onWindow((w) => w);
  app.xdotool('windowactivate', '--sync', id);
  const at = await screenPoint(app, veskel);
  const pierAt = await onScreen(app, pier);
  const lineStart = await onScreen(app, { x: pier.lineLeft + 1, y: pier.y });
  // A caret in the note, after "pier", where typing went before the click.
  app.xdotool('mousemove', String(pierAt.x), String(pierAt.y), 'click', '1');
  await waitFor(async () => d.executeScript('return document.activeElement.closest(".ProseMirror") !== null'), { message: 'the editor focused' });

  await d.executeScript(SLOW_PRESS);
  // Press, release, the pass phrase and Enter, sent together.
  const keysyms = [...VESKEL_KEY].map((c) => (c === ' ' ? 'space' : c));
  app.xdotool('mousemove', String(at.x), String(at.y), 'click', '1', 'key', '--delay', '0', ...keysyms, 'Return');
  await p.waitText('Reveal Veskel');
  await p.waitText(SECRET, 30000);
  assert.equal(await p.hasText('Incorrect Key.'), false);
  await keepsVeskel('after the click and the pass phrase');
  assert.doesNotMatch(await secondLine(), /vk/);
  app.xdotool('key', 'Escape');
  await p.waitGone('[role="dialog"]');

  // A press on the veskel dragged to the line's start selects the range it covers, as any drag
  // does: the keys typed while the button is down change nothing, those after the release
  // replace the range.
  // The web view hands the page keys and pointer events in queues of their own, so what the
  // page is to see in order is sent in order: the press, the keys while it is down, the release.
  await d.executeScript(`window.__pressed = false; window.__keys = 0; window.__released = false;
    window.addEventListener('mousedown', () => { window.__pressed = true; }, { capture: true, once: true });
    window.addEventListener('keydown', () => { window.__keys += 1; }, true);
    window.addEventListener('mouseup', () => { window.__released = true; }, { once: true });`);
  app.xdotool('mousemove', String(at.x), String(at.y), 'mousedown', '1');
  await waitFor(() => d.executeScript('return window.__pressed'), { message: 'the press to reach the page' });
  app.xdotool('type', '--delay', '0', 'ab');
  await waitFor(() => d.executeScript('return window.__keys >= 2'), { message: 'the keys to reach the page' });
  app.xdotool('mousemove', String(at.x - 20), String(at.y), 'mousemove', String(lineStart.x), String(lineStart.y), 'mouseup', '1');
  await waitFor(() => d.executeScript('return window.__released'), { message: 'the release to reach the page' });
  app.xdotool('type', '--delay', '0', 'xy');
  // (Where in the blank after the veskel the range ends is the editor's own business.)
  await waitFor(async () => /^xy ?by the pier$/.test(await secondLine()), { message: () => `the range replaced by "xy": ${lastLine}` });
  await sleep(300);
  assert.equal(await p.hasText('Reveal Veskel'), false, 'no dialog after a press that ended elsewhere');
  assert.match(await secondLine(), /^xy ?by the pier$/);
  app.xdotool('key', 'ctrl+z');
  await waitFor(async () => /noon<\/span>/.test(await secondLine()), { message: 'the veskel back after an undo' });

  // A quick press elsewhere, keys at once: they go where that click put the caret.
  app.xdotool('mousemove', String(pierAt.x), String(pierAt.y), 'click', '1', 'type', '--delay', '0', 'Q');
  await waitFor(async () => / by the pierQ$/.test(await secondLine()), { message: () => `"Q" after "pier": ${lastLine}` });
  await keepsVeskel('after a click elsewhere');

  // The line selected by keys, cut and pasted back through the real clipboard: the veskel goes
  // with it and comes back whole.
  app.xdotool('key', '--delay', '40', 'Home', 'shift+End', 'ctrl+x');
  await waitFor(async () => !/veskel/.test(await secondLine()), { message: () => `the line cut: ${lastLine}` });
  app.xdotool('key', 'ctrl+v');
  await waitFor(async () => / by the pierQ$/.test(await secondLine()), { message: () => `the line pasted back: ${lastLine}` });
  await keepsVeskel('after a cut and a paste');
});
