// A note never reaches the network: an image with an http address, in a note opened from a file
// or in HTML pasted into the editor, is not fetched (a local server counts every connection it
// gets), shows as not loaded, and keeps its address in the editor's HTML and in the saved file.
// The page's other ways out (fetch, sockets, style sheets, fonts) are shut as well. What the page
// itself uses still works beside it: data: and blob: images load and an inline colour applies.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { createProfile, launch, shutdown, sleep, waitFor } from '../lib/harness.mjs';
import { basePage } from '../lib/page.mjs';

after(shutdown);

const here = path.dirname(fileURLToPath(import.meta.url));
const PNG = fs.readFileSync(path.resolve(here, '../../../web/public/logo.png'));
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const PASSWORD = 'shared pw';

// A server on the loopback that answers a style sheet or a picture and counts every connection
// (a request upgraded to https would still connect).
async function countingServer() {
  const requests = [];
  let connections = 0;
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const css = req.url.endsWith('.css');
    res.writeHead(200, { 'Content-Type': css ? 'text/css' : 'image/png', 'Access-Control-Allow-Origin': '*' });
    res.end(css ? 'p { color: blue }' : PNG);
  });
  server.on('connection', () => { connections += 1; });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (name) => `http://127.0.0.1:${server.address().port}/${name}`,
    seen: () => ({ connections, requests: [...requests] }),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// The state of the editor's image whose src is exactly `src`, once it has settled.
async function settledImage(p, src) {
  return waitFor(() => p.d.executeScript(`
    const img = [...document.querySelectorAll('.ProseMirror img')].find((i) => i.getAttribute('src') === arguments[0]);
    return img && img.complete ? { loaded: img.naturalWidth > 0 } : null;`, src),
  { timeoutMs: 15000, message: `the image ${src} settled` });
}

const editorHtml = (p) => p.d.executeScript('return document.querySelector(".ProseMirror").editor.getHTML()');

test('images with outside addresses, opened or pasted, are never fetched and keep their src', { timeout: 180000 }, async (t) => {
  const server = await countingServer();
  t.after(() => server.close());
  const opened = server.url('opened.png');
  const pasted = server.url('pasted.png');
  const profile = await createProfile();
  t.after(() => profile.remove());
  const file = path.join(profile.cwd, 'from-a-friend.vspace');
  const content = `<p>From a friend <span style="color: #EF4444">red</span></p>` +
    `<p><img src="${opened}"> and <img src="${PIXEL}"></p>`;

  // The shared file is written by the program itself, in a launch of its own.
  const writer = await launch({ profile });
  const written = await writer.invoke('save_vault', {
    filename: file, password: PASSWORD, content: JSON.stringify([{ id: '1700000000000', title: 'From a friend', content }]),
  });
  assert.equal(written.ok, true, written.error);
  await writer.close();

  const app = await launch({ profile, args: [file] });
  t.after(() => app.close());
  const p = basePage(app);
  (await p.type('Space password...', PASSWORD)).sendKeys(Key.ENTER);
  await (await p.waitText('From a friend', 30000)).click();
  await p.waitCss(`.ProseMirror img[src="${opened}"]`);

  // Opened: the outside picture is not loaded; the page's own kinds of content are.
  assert.deepEqual(await settledImage(p, opened), { loaded: false });
  assert.deepEqual(await settledImage(p, PIXEL), { loaded: true });
  assert.equal(await p.d.executeScript(
    'return getComputedStyle(document.querySelector(".ProseMirror span[style]")).color'), 'rgb(239, 68, 68)');
  assert.ok((await editorHtml(p)).includes(`<img src="${opened}">`), await editorHtml(p));

  // Pasted: a paste event with web-page HTML on the clipboard, as a browser copy gives it.
  await (await p.waitCss('.ProseMirror')).click();
  await p.d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  const handled = await p.d.executeScript(`
    const data = new DataTransfer();
    data.setData('text/html', '<meta charset="utf-8"><p>Pasted <img src="' + arguments[0] + '" alt="x"> here</p>');
    data.setData('text/plain', 'Pasted here');
    const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    document.querySelector('.ProseMirror').dispatchEvent(event);
    return event.defaultPrevented;`, pasted);
  assert.equal(handled, true, 'the editor took the paste');
  await p.waitCss(`.ProseMirror img[src="${pasted}"]`);
  assert.deepEqual(await settledImage(p, pasted), { loaded: false });
  assert.match(await editorHtml(p), new RegExp(`<img src="${pasted}" alt="x">`));

  // Saved: the file keeps both addresses as they were.
  await (await p.waitText('Save')).click();
  await p.waitText('Saved ✓');
  const reread = await app.invoke('load_vault', { filename: file, password: PASSWORD });
  assert.equal(reread.ok, true, reread.error);
  const [note] = JSON.parse(reread.value);
  assert.ok(note.content.includes(`<img src="${opened}">`), note.content);
  assert.ok(note.content.includes(`<img src="${pasted}" alt="x">`), note.content);

  // The page's other ways out are shut too, while its own blob: images still load.
  const kinds = await p.d.executeAsyncScript(`
    const [base, done] = [arguments[0], arguments[arguments.length - 1]];
    const settle = (start) => new Promise((resolve) => {
      try { start(() => resolve('loaded'), () => resolve('refused')); } catch { resolve('refused'); }
    });
    const element = (tag, props) => (ok, no) => document.head.append(Object.assign(document.createElement(tag), props, { onload: ok, onerror: no }));
    const cases = {
      fetch: settle((ok, no) => fetch(base + '/fetch').then(ok, no)),
      socket: settle((ok, no) => Object.assign(new WebSocket(base.replace('http', 'ws') + '/socket'), { onopen: ok, onerror: no })),
      style: settle(element('link', { rel: 'stylesheet', href: base + '/style.css' })),
      font: settle((ok, no) => new FontFace('outside', 'url(' + base + '/font.woff)').load().then(ok, no)),
      ownBlobImage: settle((ok, no) => fetch('/logo.png').then((r) => r.blob()).then((b) => {
        Object.assign(new Image(), { onload: ok, onerror: no, src: URL.createObjectURL(b) });
      }, no)),
    };
    Promise.all(Object.values(cases)).then((v) => done(Object.fromEntries(Object.keys(cases).map((k, i) => [k, v[i]]))));`,
  server.url('').slice(0, -1));
  assert.deepEqual(kinds, { fetch: 'refused', socket: 'refused', style: 'refused', font: 'refused', ownBlobImage: 'loaded' });

  // A fetch would have started long before the image settled; a moment more for stragglers.
  await sleep(1000);
  assert.deepEqual(server.seen(), { connections: 0, requests: [] });
});
