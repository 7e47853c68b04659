// The notes on the real program: rich text with bold, colour, highlight and an inline image, a
// sealed veskel, save, lock and unlock, reveal (a wrong pass phrase refused), and an export of
// the note under a temporary password that then opens as a space of its own.
// Screenshots land in $TOLVASSE_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { launch, shutdown, sleep, waitFor } from '../lib/harness.mjs';
import { basePage } from '../lib/page.mjs';
import { decodePng, edgeEnergy } from '../lib/png.mjs';

after(shutdown);

const here = path.dirname(fileURLToPath(import.meta.url));
const IMAGE = path.resolve(here, '../../../web/public/logo.png');
const SHOTS = process.env.TOLVASSE_E2E_SHOTS;
const TIMEOUT = { timeout: 240000 };

function page(app) {
  const d = app.driver;
  const all = (css) => d.findElements(By.css(css));
  const p = Object.assign(basePage(app), {
    // The display as it is now, decoded.
    async display() {
      const file = path.join(app.profile.root, 'display.png');
      await app.screenshot(file);
      return decodePng(fs.readFileSync(file));
    },
    // The part of the window left of the open dialog's box, in display pixels.
    async besideDialog() {
      const rect = await d.executeScript(
        `let box = document.querySelector('[role="dialog"]');
         // The role is on the full-window overlay or on the box inside it.
         if (box.getBoundingClientRect().left <= 0 && box.firstElementChild) box = box.firstElementChild;
         return { left: box.getBoundingClientRect().left, height: window.innerHeight };`);
      const geometry = await app.onWindow((id) => app.xdotool('getwindowgeometry', '--shell', id));
      const at = (key) => Number(new RegExp(`^${key}=(\\d+)$`, 'm').exec(geometry)[1]);
      return { x: at('X'), y: at('Y'), width: Math.max(0, rect.left - 8), height: rect.height };
    },
    // The detail in `box` once the screen has settled: two captures in a row agree (within a
    // hundredth), so no fade, blur or repaint is still under way there.
    async settledEnergy(box, what) {
      let last = null;
      return waitFor(async () => {
        const energy = edgeEnergy(await p.display(), box);
        const settled = last !== null && Math.abs(energy - last) <= 0.01 * Math.max(energy, last);
        last = energy;
        return settled ? energy : null;
      }, { timeoutMs: 20000, message: `the screen to settle ${what} (last ${last})` });
    },
    // A button inside the open dialog (the top bar has a Save button of its own).
    async dialogButton(label) {
      return p.waitCss(`[role="dialog"] button`).then(async () => {
        const buttons = await all('[role="dialog"] button');
        for (const b of buttons) if ((await b.getText()).trim() === label) return b;
        throw new Error(`no dialog button ${label}`);
      });
    },
    // A visible button of the bubble menu (the tooltip library shows it above the selection).
    async menuButton(titleOrText) {
      return waitFor(
        async () => {
          const buttons = await all('[data-tippy-root] button');
          for (const b of buttons) {
            if (!(await b.isDisplayed())) continue;
            if ((await b.getAttribute('title')) === titleOrText || (await b.getText()).trim() === titleOrText) return b;
          }
          return null;
        },
        { message: `bubble menu button ${titleOrText}` },
      );
    },
    // Puts the caret into paragraph `block` by a pointer click at its left end (a plain element
    // click would be refused where the bubble menu of the last selection overlaps the paragraph).
    async clickBlock(block) {
      const para = await p.waitCss(`.ProseMirror > :nth-child(${block})`);
      const rect = await para.getRect();
      await d.actions().move({ origin: para, x: -Math.floor(rect.width / 2) + 2, y: 0 }).click().perform();
    },
    // Selects the text of the editor's paragraph `block` (1-based) from character `from` for `length`.
    async select(block, from, length) {
      await p.clickBlock(block);
      await d.actions().sendKeys(Key.HOME).perform();
      for (let i = 0; i < from; i += 1) await d.actions().sendKeys(Key.ARROW_RIGHT).perform();
      const a = d.actions().keyDown(Key.SHIFT);
      for (let i = 0; i < length; i += 1) a.sendKeys(Key.ARROW_RIGHT);
      await a.keyUp(Key.SHIFT).perform();
      // The menu follows the selection after its own update delay and fade.
      await sleep(500);
    },
    // Selects the last `length` characters of paragraph `block` (a wide image breaks lines, so
    // the paragraph's end is the one line end to count from).
    async selectEnd(block, length) {
      await p.clickBlock(block);
      await d.actions().sendKeys(Key.END).perform();
      const a = d.actions().keyDown(Key.SHIFT);
      for (let i = 0; i < length; i += 1) a.sendKeys(Key.ARROW_LEFT);
      await a.keyUp(Key.SHIFT).perform();
      await sleep(500);
    },
    async shot(name) {
      if (!SHOTS) return;
      fs.mkdirSync(SHOTS, { recursive: true });
      await app.pageScreenshot(path.join(SHOTS, `${name}.png`));
    },
    async editorHtml() {
      return d.executeScript('return document.querySelector(".ProseMirror").innerHTML');
    },
  });
  return p;
}

async function createSpace(p, password) {
  await p.waitCss('input[placeholder="Confirm password..."]', 30000);
  await p.type('Space password...', password);
  const confirm = await p.type('Confirm password...', password);
  await confirm.sendKeys(Key.ENTER);
  await p.waitText('New Note');
  await p.waitCss('.ProseMirror');
}

async function unlock(p, password) {
  const field = await p.type('Space password...', password);
  await field.sendKeys(Key.ENTER);
  await p.waitText('New Note', 30000);
}

async function writeFirstNote(p, app) {
  const editor = await p.waitCss('.ProseMirror');
  await editor.click();
  await editor.sendKeys('Plans for the trip', Key.ENTER, 'Meet at the old harbour at noon');

  // Bold "Plans", red "trip", highlighted "harbour".
  await p.select(1, 0, 5);
  await (await p.menuButton('Bold')).click();
  await p.select(1, 14, 4);
  await (await p.menuButton('Text Color')).click();
  await (await p.waitCss('[data-tippy-root] button[data-color="#EF4444"]')).click();
  await p.select(2, 16, 7);
  await (await p.menuButton('Highlight')).click();
  await sleep(1000);
  await p.shot('notes-bubble-menu');

  // Insert Image over "old". Under WebDriver the web view's automation session answers file
  // choosers itself (the shell never sees them), so the file goes in the standard WebDriver way:
  // keys sent to the file input that Insert Image opened.
  await p.select(2, 12, 3);
  await (await p.menuButton('Insert Image')).click();
  const picker = await p.waitCss('input[type="file"][data-image-picker]');
  await picker.sendKeys(IMAGE);
  await p.waitCss('.ProseMirror img[src^="data:image/png;base64,"]');

  // Seal "noon" (the last word) under a new veskel pass phrase.
  await p.selectEnd(2, 4);
  await (await p.menuButton('Veskel')).click();
  await p.waitText('Seal Veskel');
  const secret = await p.waitCss('textarea[placeholder="Enter veskel..."]');
  assert.equal(await secret.getAttribute('value'), 'noon');
  await secret.clear();
  await secret.sendKeys('noon sharp, pier 7');
  await p.type('Veskel Key (immutable)', 'vk one');
  await p.type('Confirm Veskel Key', 'vk one');
  await sleep(1000);
  await p.shot('notes-seal-dialog');
  await (await p.dialogButton('Save')).click();
  await p.waitGone('[role="dialog"]', 30000);
  await p.waitCss('.ProseMirror span.veskel-mark[data-cover="noon"]');
  await sleep(1000);
  await p.shot('notes-first-note');
}

function parseNotes(reply) {
  assert.equal(reply.ok, true, reply.error);
  return JSON.parse(reply.value);
}

test('rich text, a veskel, save, lock, unlock, reveal and an export that opens as a space', TIMEOUT, async (t) => {
  const app = await launch({ dialogAnswers: [] });
  t.after(() => app.close());
  const p = page(app);
  const file = path.join(app.profile.documents, 'Tolvasse.vspace');
  const exported = path.join(app.profile.root, 'shared-note.vspace');

  await createSpace(p, 'space pw');
  await writeFirstNote(p, app);

  // A second note with bold and highlight of its own.
  await (await p.waitText('New Note')).click();
  await p.waitCss('.ProseMirror > p.is-editor-empty:only-child');
  await p.clickBlock(1);
  await p.d.actions().sendKeys('Second note, bold and bright').perform();
  await p.select(1, 13, 4);
  await (await p.menuButton('Bold')).click();
  await p.select(1, 22, 6);
  await (await p.menuButton('Highlight')).click();

  // Save with the top bar's button right away: the edit still inside the debounce is saved too.
  const saveButton = await waitFor(async () => {
    for (const b of await p.all('button')) if ((await b.getText()).trim() === 'Save') return b;
    return null;
  });
  await saveButton.click();
  await p.waitText('Saved ✓');
  const saved = parseNotes(await app.invoke('load_vault', { filename: file, password: 'space pw' }));
  assert.equal(saved.length, 2);
  const [second, first] = saved;
  // Typed into the freshly loaded note's one paragraph, not into a new one before it.
  assert.match(second.content, /^<p>Second note, <strong>bold<\/strong> and <mark>bright<\/mark><\/p>$/);
  assert.match(second.content, /<mark>bright<\/mark>/);
  assert.match(first.content, /^<p><strong>Plans<\/strong> for the <span style="color: [^"]+">trip<\/span><\/p>/);
  assert.match(first.content, /<img src="data:image\/png;base64,[A-Za-z0-9+/=]+">/);
  assert.match(first.content, /<mark>harbour<\/mark>/);
  const span = first.content.match(/<span data-cover="noon" data-secret="(v1:[A-Za-z0-9+/=]+)" class="veskel-mark" data-type="veskelNode" contenteditable="false">noon<\/span>/);
  assert.ok(span, `veskel span in ${first.content}`);
  assert.match(first.veskelKeyHash, /^[0-9a-f]{64}$/);
  assert.equal(second.veskelKeyHash, undefined);

  // Lock, unlock, and reveal in the first note (second in the list).
  await (await p.waitText('Lock')).click();
  await p.waitText('Unlock');
  await unlock(p, 'space pw');
  const rows = await p.all('aside nav > div > button:first-child');
  await rows[1].click();
  const veskel = await p.waitCss('.ProseMirror span.veskel-mark');
  await veskel.click();
  await p.waitText('Reveal Veskel');
  const key = await p.type('Veskel Key...', 'not it');
  await key.sendKeys(Key.ENTER);
  await p.waitText('Incorrect Key.');
  await sleep(1000);
  await p.shot('notes-reveal-refused');
  await p.type('Veskel Key...', 'vk one');
  await (await p.dialogButton('Reveal')).click();
  await p.waitText('noon sharp, pier 7', 30000);
  // The page behind the dialog is blurred on screen, which takes the compositor: the strip of
  // the window left of the dialog's box holds far less detail than once the dialog is gone.
  // Both sides are read off the screen as it settles, never after a fixed pause: with the
  // dialog up until two captures agree, then without it until the page shows sharp. A
  // dialog shown without the blur settles as sharp as the page, and the second wait fails.
  const strip = await p.besideDialog();
  const blurred = await p.settledEnergy(strip, 'with the dialog up');
  await p.shot('notes-reveal-dialog');
  await (await p.dialogButton('Close')).click();
  await p.waitGone('[role="dialog"]');
  let sharp = 0;
  await waitFor(async () => {
    sharp = edgeEnergy(await p.display(), strip);
    return sharp > 0 && blurred < 0.5 * sharp;
  }, { timeoutMs: 20000, message: () => `the page sharp beside the closed dialog: behind the dialog ${blurred}, without it ${sharp}` });

  // Export the note under a temporary password; the save-file dialog takes the scripted path.
  await app.appendDialogAnswers([exported]);
  await (await p.waitText('Export & Share')).click();
  await p.type('Temp share password...', 'share pw');
  await (await p.dialogButton('Export')).click();
  await p.waitText('Export logic succeeded.', 30000);
  await p.waitGone('[role="dialog"]', 5000);
  const shared = parseNotes(await app.invoke('load_vault', { filename: exported, password: 'share pw' }));
  assert.deepEqual(shared.map((n) => n.id), [first.id]);
  assert.equal(shared[0].content, first.content);
  assert.equal(shared[0].veskelKeyHash, first.veskelKeyHash);
  // The open space was not written by the export.
  const after = parseNotes(await app.invoke('load_vault', { filename: file, password: 'space pw' }));
  assert.deepEqual(after, saved);
  // The first launch's folders go with it; the receiver gets the file from elsewhere.
  const handedOver = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tolvasse-shared-')), 'shared-note.vspace');
  fs.copyFileSync(exported, handedOver);
  t.after(() => fs.rmSync(path.dirname(handedOver), { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
  await app.close();

  // The shared file opens like any space, with the temporary password; its veskel stays sealed.
  const receiver = await launch({ args: [handedOver] });
  t.after(() => receiver.close());
  const r = page(receiver);
  await r.waitCss('input[placeholder="Space password..."]', 30000);
  await unlock(r, 'share pw');
  await r.waitText('Plans for the trip');
  const sealed = await r.waitCss('.ProseMirror span.veskel-mark[data-cover="noon"]');
  await sealed.click();
  await r.waitText('Reveal Veskel');
  assert.equal(await (await r.waitCss('input[placeholder="Veskel Key..."]')).getAttribute('value'), '');
  await r.type('Veskel Key...', 'vk one');
  await (await r.dialogButton('Reveal')).click();
  await r.waitText('noon sharp, pier 7', 30000);
});
