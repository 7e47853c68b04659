// Pictures pasted from a real X clipboard end up in the note as data URLs of their bytes, with
// Ctrl+V as a user presses it: image data alone (as PNG, as JPEG, and as a program sets a
// picture, in every type the toolkit writes), image data with HTML (only the picture goes in),
// HTML holding a data-URL picture and plain text (the editor's own paste). The saved note holds
// no address that dies with the page, and after a restart every picture still shows.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launch, shutdown, waitFor } from '../lib/harness.mjs';
import { basePage } from '../lib/page.mjs';
import { openSpace, ownClipboard } from '../lib/xinput.mjs';

after(shutdown);

const here = path.dirname(fileURLToPath(import.meta.url));
const PNG = path.resolve(here, '../../../web/public/logo.png');
const PASSWORD = 'paste pw';
const TIMEOUT = { timeout: 300000 };
const base64 = (file) => fs.readFileSync(file).toString('base64');
const dataImages = (html) => [...html.matchAll(/<img src="(data:[^"]*)"/g)].map((m) => m[1]);

test('pictures pasted from the X clipboard are kept as data URLs of their bytes', TIMEOUT, async (t) => {
  const { app, p, file } = await openSpace(t, [{ id: '1700000000000', title: 'Pasted', content: '<p>Pasted</p>' }], PASSWORD);
  const d = app.driver;
  const dir = app.profile.root;
  const jpeg = path.join(dir, 'photo.jpg');
  const made = spawnSync('convert', [PNG, '-quality', '90', jpeg], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const write = (name, text) => {
    fs.writeFileSync(path.join(dir, name), text);
    return path.join(dir, name);
  };
  const captionHtml = write('caption.html', '<p>a caption <b>in bold</b></p>');
  const dataHtml = write('data.html', `<p>inline <img src="data:image/png;base64,${base64(PNG)}"> picture</p>`);
  const plain = write('plain.txt', 'plain words');

  // Each row pastes into a paragraph of its own, over the word "here" selected in it.
  const rows = [
    { name: 'PNG image data', clip: [`image/png=${PNG}`], image: `data:image/png;base64,${base64(PNG)}`, text: '' },
    { name: 'JPEG image data', clip: [`image/jpeg=${jpeg}`], image: `data:image/jpeg;base64,${base64(jpeg)}`, text: '' },
    { name: 'a picture set as image data', clip: ['image', PNG], image: /^data:image\/png;base64,iVBORw0KGgo/, text: '' },
    { name: 'image data with HTML', clip: [`image/png=${PNG}`, `text/html=${captionHtml}`], image: `data:image/png;base64,${base64(PNG)}`, text: '' },
    { name: 'HTML holding a data-URL picture', clip: [`text/html=${dataHtml}`], image: `data:image/png;base64,${base64(PNG)}`, text: 'inline  picture' },
    { name: 'plain text', clip: [`text=${plain}`], image: null, text: 'plain words' },
  ];
  const editorJs = 'const ed = document.querySelector(".ProseMirror").editor;';
  await d.executeScript(`${editorJs} ed.commands.setContent(arguments[0].map((r, i) => '<p>' + i + ' here</p>').join(''), true);`, rows);
  const id = await app.onWindow((w) => w);
  app.xdotool('windowactivate', '--sync', id);
  for (const [i, row] of rows.entries()) {
    const owner = await ownClipboard(app, row.clip);
    t.after(() => owner.stop());
    // "here" of paragraph i, selected in the focused editor.
    await d.executeScript(`${editorJs} let at = 0; ed.state.doc.forEach((node, offset, index) => { if (index === arguments[0]) at = offset + 1; });
      ed.chain().focus().setTextSelection({ from: at + String(arguments[0]).length + 1, to: at + String(arguments[0]).length + 5 }).run();`, i);
    app.xdotool('key', 'ctrl+v');
    const expected = `${i} ${row.text}`;
    let last = '';
    const block = await waitFor(async () => {
      const [html, text] = await d.executeScript(`const block = document.querySelectorAll(".ProseMirror > p")[arguments[0]];
        return [block.innerHTML, block.textContent];`, i);
      last = html;
      const images = dataImages(html);
      return text === expected && images.length === (row.image ? 1 : 0) && !/blob:/.test(html) ? { html, images } : null;
    }, {
      timeoutMs: 15000,
      message: () => `${row.name}: paragraph ${i} to read "${expected}" with ${row.image ? 'the picture' : 'no picture'}; it is ` +
        last.replace(/base64,[^"]{40,}/g, 'base64,…'),
    });
    if (row.image instanceof RegExp) assert.match(block.images[0], row.image, row.name);
    else if (row.image) assert.equal(block.images[0], row.image, row.name);
    await owner.stop();
  }
  // Every paste went into its own paragraph and nowhere else.
  assert.equal(await d.executeScript('return document.querySelectorAll(".ProseMirror > p").length'), rows.length);

  await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  const saved = await waitFor(async () => {
    const r = await app.invoke('load_vault', { filename: file, password: PASSWORD });
    const notes = r.ok ? JSON.parse(r.value) : [];
    return notes[0] && notes[0].content.includes('plain words') ? notes[0].content : null;
  }, { timeoutMs: 20000, message: 'the save with the pasted rows' });
  assert.doesNotMatch(saved, /blob:/);
  assert.equal(dataImages(saved).length, 5, saved.replace(/base64,[^"]{40,}/g, "base64,…"));
  const profile = app.profile;
  await app.close();

  // After a restart every picture decodes again.
  const again = await launch({ profile });
  t.after(() => again.close());
  const q = basePage(again);
  const field = await q.type('Space password...', PASSWORD);
  await field.sendKeys(Key.ENTER);
  await q.waitCss('.ProseMirror img', 30000);
  const shown = await waitFor(async () => {
    const sizes = await again.driver.executeScript(
      'return [...document.querySelectorAll(".ProseMirror img:not(.ProseMirror-separator)")].map((i) => i.complete ? i.naturalWidth : -1)');
    return sizes.every((w) => w >= 0) ? sizes : null;
  }, { message: 'the pictures to load' });
  assert.equal(shown.length, 5);
  assert.ok(shown.every((w) => w > 0), `every picture shows after a restart: widths ${shown}`);
});
