// Page helpers shared by the end-to-end cases: finding elements by CSS or by their own text,
// waiting for them, typing into a field found by its placeholder, and measuring the ink of an
// element's text.
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { sleep, waitFor } from './harness.mjs';
import { decodePng, differingPixels } from './png.mjs';

/** An XPath string literal for `text` (quotes chosen so that the text may hold either kind). */
export const literal = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);

// Paints an element's text (only its text: borders, backgrounds and icons stay) invisible, or
// back as it was.
const HIDE_TEXT = `const [e, hide] = arguments;
if (hide) { e.dataset.inkFill = e.style.webkitTextFillColor; e.dataset.inkTransition = e.style.transition;
  e.style.transition = 'none'; e.style.webkitTextFillColor = 'transparent'; }
else { e.style.webkitTextFillColor = e.dataset.inkFill; e.style.transition = e.dataset.inkTransition; }
return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`;

/** The helpers over one launched program (`launch()`'s result). Cases add their own to it. */
export function basePage(app) {
  const d = app.driver;
  const all = (css) => d.findElements(By.css(css));
  const byText = (text) => By.xpath(`//*[normalize-space(text())=${literal(text)}]`);
  const p = {
    d,
    all,
    async waitCss(css, timeoutMs = 15000) {
      return waitFor(async () => (await all(css))[0], { timeoutMs, message: css });
    },
    async waitText(text, timeoutMs = 15000) {
      return waitFor(async () => (await d.findElements(byText(text)))[0], { timeoutMs, message: `text "${text}"` });
    },
    async waitGone(css, timeoutMs = 15000) {
      return waitFor(async () => (await all(css)).length === 0, { timeoutMs, message: `${css} gone` });
    },
    /** The display as it is (the window manager's frame included), saved as `name`.png in
     * $TOLVASSE_E2E_SHOTS when that is set. */
    async shot(name) {
      const dir = process.env.TOLVASSE_E2E_SHOTS;
      if (!dir) return;
      fs.mkdirSync(dir, { recursive: true });
      await sleep(1500); // the software compositor of the virtual display paints late
      await app.screenshot(path.join(dir, `${name}.png`));
    },
    /** The sidebar's note titles, in their order. */
    async noteTitles() {
      return d.executeScript(
        'return [...document.querySelectorAll("aside nav > div > button:first-child")].map((b) => b.textContent)');
    },
    async hasText(text) {
      return (await d.findElements(byText(text))).length > 0;
    },
    async type(placeholder, value) {
      const field = await p.waitCss(`input[placeholder=${literal(placeholder)}], textarea[placeholder=${literal(placeholder)}]`);
      await field.clear();
      await field.sendKeys(value);
      return field;
    },
    /** How many pixels of `element`'s box its text paints: the page is shot as it is and
     * again with the element's text invisible, and the box is compared. A text whose glyphs
     * the page has no font for paints none. (The page's shot, not the element's: the
     * driver's element shots come out black on the virtual display.) */
    async textInk(element) {
      const shoot = async () => decodePng(Buffer.from(await d.takeScreenshot(), 'base64'));
      const [x, y, width, height, ratio] = await d.executeScript(`arguments[0].scrollIntoView({ block: 'nearest' });
const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height, devicePixelRatio];`, element);
      const box = { x: x * ratio, y: y * ratio, width: width * ratio, height: height * ratio };
      const shown = await shoot();
      await d.executeScript(HIDE_TEXT, element, true);
      await sleep(100); // the software compositor of the virtual display paints late
      const hidden = await shoot();
      await d.executeScript(HIDE_TEXT, element, false);
      return differingPixels(shown, hidden, box);
    },
  };
  return p;
}
