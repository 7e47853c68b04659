// The open dialogs keep the keyboard on the real program: keys go to the focused element as a
// user's do (WebDriver key actions, never an element's own sendKeys or click for the steps under
// test), and nothing behind a dialog takes the focus. A seal lands in the note it was opened in,
// an export holds the note it was opened on, and Tab from the settings never reaches the editor.
// The page's own key listeners keep working meanwhile: Ctrl+S, Escape and the Alt marker.
// Screenshots land in $TOLVASSE_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launch, shutdown, waitFor } from '../lib/harness.mjs';
import { basePage } from '../lib/page.mjs';

after(shutdown);

const TIMEOUT = { timeout: 240000 };
const SPACE_PASSWORD = 'space pw';

// Where the focus is: a short name of the focused element, and whether it is inside the dialog
// on top (the last one in the page), inside the editor, or nowhere (the body).
const FOCUS = `const e = document.activeElement;
const dialogs = [...document.querySelectorAll('[role="dialog"]')];
const top = dialogs.length ? dialogs[dialogs.length - 1] : null;
const layer = top && (top.parentElement && top.parentElement.matches('.fixed') ? top.parentElement : top);
const name = !e || e === document.body ? 'body'
  : e.tagName.toLowerCase() + ':' + (e.getAttribute('placeholder') || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 30));
return { name, inDialog: Boolean(top && e && e !== document.body && top.contains(e)),
  inLayer: Boolean(layer && e && layer.contains(e)), editor: Boolean(e && e.closest('.ProseMirror')) };`;

function page(app) {
  const d = app.driver;
  const p = Object.assign(basePage(app), {
    focus: () => d.executeScript(FOCUS),
    keys: (...keys) => d.actions().sendKeys(...keys).perform(),
    async shiftTab() {
      await d.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    },
    // Presses Tab (or Shift+Tab) `times` times; after each press, once the focus has moved, it
    // must be inside the dialog on top. Returns the names of the elements the focus visited.
    async walk(times, { back = false } = {}) {
      const visited = [];
      let before = (await p.focus()).name;
      for (let i = 0; i < times; i += 1) {
        if (back) await p.shiftTab();
        else await p.keys(Key.TAB);
        const now = await waitFor(async () => {
          const f = await p.focus();
          return f.name !== before ? f : null;
        }, { timeoutMs: 5000, message: `the focus to move on from ${before} (${visited.join(' > ')})` });
        visited.push(now.name);
        assert.ok(now.inDialog && !now.editor, `${back ? 'Shift+Tab' : 'Tab'} ${i + 1} left the dialog for ${now.name} (${visited.join(' > ')})`);
        before = now.name;
      }
      return visited;
    },
    // A real pointer click in the middle of an element.
    async pointerClick(element) {
      await d.actions().move({ origin: element }).click().perform();
    },
    async dialogButton(label) {
      return p.waitCss(`[role="dialog"] button`).then(async () => {
        for (const b of await p.all('[role="dialog"] button')) if ((await b.getText()).trim() === label) return b;
        throw new Error(`no dialog button ${label}`);
      });
    },
    async menuButton(text) {
      return waitFor(async () => {
        for (const b of await p.all('[data-tippy-root] button')) {
          if ((await b.isDisplayed()) && (await b.getText()).trim() === text) return b;
        }
        return null;
      }, { message: `bubble menu button ${text}` });
    },
    // Selects `length` characters of paragraph `block` from character `from`, with the keyboard.
    async select(block, from, length) {
      const para = await p.waitCss(`.ProseMirror > :nth-child(${block})`);
      const rect = await para.getRect();
      await d.actions().move({ origin: para, x: -Math.floor(rect.width / 2) + 2, y: 0 }).click().perform();
      await p.keys(Key.HOME);
      for (let i = 0; i < from; i += 1) await p.keys(Key.ARROW_RIGHT);
      const a = d.actions().keyDown(Key.SHIFT);
      for (let i = 0; i < length; i += 1) a.sendKeys(Key.ARROW_RIGHT);
      await a.keyUp(Key.SHIFT).perform();
    },
    async saveWithShortcut(file) {
      const before = fs.existsSync(file) ? fs.statSync(file).mtimeMs : 0;
      await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      await waitFor(() => fs.existsSync(file) && fs.statSync(file).mtimeMs !== before, { message: 'the save of Ctrl+S' });
    },
  });
  return p;
}

function readNotes(reply) {
  assert.equal(reply.ok, true, reply.error);
  return JSON.parse(reply.value);
}

// A new space whose one note "Alpha" holds "Alpha secret words here." in its second line.
async function spaceWithAlpha(app) {
  const p = page(app);
  await p.waitCss('input[placeholder="Confirm password..."]', 30000);
  await p.type('Space password...', SPACE_PASSWORD);
  const confirm = await p.type('Confirm password...', SPACE_PASSWORD);
  await confirm.sendKeys(Key.ENTER);
  const editor = await p.waitCss('.ProseMirror');
  await p.pointerClick(editor);
  await p.keys('Alpha', Key.ENTER, 'Alpha secret words here.');
  await waitFor(async () => (await p.noteTitles()).join() === 'Alpha', { message: 'the note named Alpha' });
  return p;
}

test('seal: Tab stays in the dialog, Enter behind it makes no note, the veskel lands in Alpha', TIMEOUT, async (t) => {
  const app = await launch({ dialogAnswers: [] });
  t.after(() => app.close());
  const p = await spaceWithAlpha(app);
  const file = path.join(app.profile.documents, 'Tolvasse.vspace');

  await p.select(2, 6, 12);
  await p.pointerClick(await p.menuButton('Veskel'));
  await p.waitText('Seal Veskel');
  // The secret takes the first focus; the pass phrase goes into the two fields above it.
  await waitFor(async () => (await p.focus()).name === 'textarea:Enter veskel...', { message: 'the secret focused' });
  await p.walk(2, { back: true });
  assert.equal((await p.focus()).name, 'input:Veskel Key (immutable)');
  await p.keys('vk one', Key.TAB, 'vk one');
  assert.equal((await p.focus()).name, 'input:Confirm Veskel Key');

  // Textarea, Cancel, Save, and round to the first field; Enter there submits nothing.
  const visited = await p.walk(4);
  assert.deepEqual(visited, ['textarea:Enter veskel...', 'button:Cancel', 'button:Save', 'input:Veskel Key (immutable)']);
  await p.keys(Key.ENTER);
  // Shift+Tab from the first field goes round to Save.
  assert.deepEqual(await p.walk(1, { back: true }), ['button:Save']);
  await p.shot('dialogs-seal');

  // Ctrl+S from inside the dialog saves the space as it stands, without the veskel.
  await p.saveWithShortcut(file);
  const before = readNotes(await app.invoke('load_vault', { filename: file, password: SPACE_PASSWORD }));
  assert.deepEqual(before.map((n) => n.title), ['Alpha']);
  assert.equal(before[0].content, '<p>Alpha</p><p>Alpha secret words here.</p>');
  assert.ok(await p.hasText('Seal Veskel'));

  await p.keys(Key.ENTER);
  await p.waitGone('[role="dialog"]', 30000);
  await p.waitCss('.ProseMirror span.veskel-mark[data-cover="secret words"]');
  // The seal gives the editor the focus back.
  await waitFor(async () => (await p.focus()).editor, { message: 'the editor focused after the seal' });
  assert.deepEqual(await p.noteTitles(), ['Alpha']);

  await p.saveWithShortcut(file);
  const notes = readNotes(await app.invoke('load_vault', { filename: file, password: SPACE_PASSWORD }));
  assert.equal(notes.length, 1);
  assert.equal(notes[0].title, 'Alpha');
  assert.match(notes[0].content,
    /^<p>Alpha<\/p><p>Alpha <span data-cover="secret words" data-secret="v1:[A-Za-z0-9+/=]+" class="veskel-mark" data-type="veskelNode" contenteditable="false">secret words<\/span> here\.<\/p>$/);
  assert.match(notes[0].veskelKeyHash, /^[0-9a-f]{64}$/);
});

test('export: Tab stays in the dialog, and the file holds the note it was opened on', TIMEOUT, async (t) => {
  const app = await launch({ dialogAnswers: [] });
  t.after(() => app.close());
  const p = await spaceWithAlpha(app);
  const exported = path.join(app.profile.root, 'alpha.vspace');

  await p.pointerClick(await p.waitText('Export & Share'));
  await waitFor(async () => (await p.focus()).name === 'input:Temp share password...', { message: 'the temporary password focused' });
  await p.keys('share pw');
  // Cancel, Export, and round to the scope switch; Enter there keeps "Current Note".
  assert.deepEqual(await p.walk(3), ['button:Cancel', 'button:Export', 'button:Current Note']);
  await p.keys(Key.ENTER);
  assert.deepEqual(await p.noteTitles(), ['Alpha']);
  await p.shot('dialogs-export');

  await app.appendDialogAnswers([exported]);
  await p.pointerClick(await p.dialogButton('Export'));
  await p.waitText('Export logic succeeded.', 30000);
  const shared = readNotes(await app.invoke('load_vault', { filename: exported, password: 'share pw' }));
  assert.deepEqual(shared.map((n) => [n.title, n.content]), [['Alpha', '<p>Alpha</p><p>Alpha secret words here.</p>']]);
});

test('settings: Tab and Shift+Tab never reach the editor; the change of password keeps them over the settings', TIMEOUT, async (t) => {
  const app = await launch({ dialogAnswers: [] });
  t.after(() => app.close());
  const p = await spaceWithAlpha(app);
  const file = path.join(app.profile.documents, 'Tolvasse.vspace');
  const text = () => p.d.executeScript('return document.querySelector(".ProseMirror").textContent');
  const shown = await text();

  await p.pointerClick(await p.waitText('Settings'));
  await p.waitCss('[role="dialog"] h2');
  // Settings takes no first focus; Tab goes in from wherever the focus was left.
  const controls = ['input:', 'button:Change', 'button:Modify Master Password', 'select:Auto-Lock', 'select:Language', 'button:Done'];
  const forward = await p.walk(2 * controls.length);
  assert.deepEqual(forward, [...controls, ...controls]);
  const backward = await p.walk(controls.length, { back: true });
  assert.deepEqual(backward, [...controls].reverse().slice(1).concat(controls[controls.length - 1]));
  // Keys typed now go nowhere behind the dialog (the focus is on Done).
  await p.keys('zz');
  await p.shot('dialogs-settings');

  // The page's own listeners: the Alt marker and Ctrl+S.
  await p.d.actions().keyDown(Key.ALT).perform();
  await waitFor(() => p.d.executeScript('return document.body.classList.contains("radar-active")'), { message: 'the Alt marker' });
  await p.d.actions().keyUp(Key.ALT).perform();
  await waitFor(async () => !(await p.d.executeScript('return document.body.classList.contains("radar-active")')), { message: 'the Alt marker gone' });
  await p.saveWithShortcut(file);

  // Modify Master Password by the keyboard: its first field takes the focus, and Tab goes round
  // its own controls (the update button stays disabled while the fields are empty).
  assert.deepEqual(await p.walk(3, { back: true }), ['select:Language', 'select:Auto-Lock', 'button:Modify Master Password']);
  await p.keys(Key.ENTER);
  await p.waitText('Change Master Password');
  await waitFor(async () => (await p.focus()).name === 'input:Current Password', { message: 'the current password focused' });
  const inner = ['input:New Password', 'input:Confirm New Password', 'button:Cancel', 'input:Current Password'];
  assert.deepEqual(await p.walk(inner.length), inner);
  assert.deepEqual(await p.walk(1, { back: true }), ['button:Cancel']);

  // Escape closes the inner dialog first, then the settings; nothing was typed into the note.
  await p.keys(Key.ESCAPE);
  await p.waitGone('input[placeholder="Current Password"]');
  await p.keys(Key.ESCAPE);
  await p.waitGone('[role="dialog"]');
  assert.equal(await text(), shown);
  assert.deepEqual(await p.noteTitles(), ['Alpha']);
  const saved = readNotes(await app.invoke('load_vault', { filename: file, password: SPACE_PASSWORD }));
  assert.equal(saved[0].content, '<p>Alpha</p><p>Alpha secret words here.</p>');
  assert.equal(saved.length, 1);
});
