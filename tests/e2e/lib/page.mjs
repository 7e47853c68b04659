// Page helpers shared by the end-to-end specs: finding elements by CSS or by their own text,
// waiting for them, and typing into a field found by its placeholder.
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';

/** An XPath string literal for `text` (quotes chosen so that the text may hold either kind). */
export const literal = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);

/** The helpers over one launched program (`launch()`'s result). Specs add their own to it. */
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
    async hasText(text) {
      return (await d.findElements(byText(text))).length > 0;
    },
    async type(placeholder, value) {
      const field = await p.waitCss(`input[placeholder=${literal(placeholder)}], textarea[placeholder=${literal(placeholder)}]`);
      await field.clear();
      await field.sendKeys(value);
      return field;
    },
  };
  return p;
}
