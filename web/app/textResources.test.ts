import { describe, expect, it } from 'vitest';
import i18n from 'i18next';
import { en, zh } from './textResources';

describe('text tables', () => {
  it('hold the same 84 keys in both languages', () => {
    expect(Object.keys(en)).toHaveLength(84);
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
  });

  it.each([
    ['en', 'sidebar.new', 'New Note'],
    ['zh', 'sidebar.new', '新建手记'],
    ['zh-CN', 'sidebar.new', '新建手记'],
    ['fr', 'sidebar.new', 'New Note'],
    ['de-AT', 'sidebar.lock', 'Lock'],
    ['en', 'no.such.key', 'no.such.key'],
    ['zh', 'no.such.key', 'no.such.key'],
    ['en', 'plain', 'plain'],
  ])('%s: %s -> %s', async (lng, key, expected) => {
    const t = i18n.getFixedT(lng);
    expect(t(key)).toBe(expected);
  });

  it('fills {{time}} with the digits alone, the spacing coming from each language', () => {
    expect(i18n.getFixedT('en')('unlock.lockout', { time: 30 })).toBe('Too many attempts. Retry in 30s.');
    expect(i18n.getFixedT('zh')('unlock.lockout', { time: 30 })).toBe('尝试次数过多，请在 30 秒后重试。');
    expect(i18n.getFixedT('en')('unlock.lockout', { time: '<b>' })).toContain('in <b>s.');
  });

  it('keeps the quoted Cancel and the line breaks of the switch question', () => {
    expect(en['app.switchUnsavedMsg'].split('\n')[2]).toBe('(Select "Cancel" to stay in the current space)');
    expect(zh['app.switchUnsavedMsg'].split('\n')[2]).toBe('(选择"取消"将留在当前空间)');
  });
});

describe('the stored language', () => {
  it.each([
    [null, 'en'],
    ['', 'en'],
    ['zh', 'zh'],
    ['en', 'en'],
  ])('%s -> %s', async (stored, expected) => {
    const { storedLanguage } = await import('./i18n');
    if (stored === null) window.localStorage.removeItem('tolvasse-lang');
    else window.localStorage.setItem('tolvasse-lang', stored);
    expect(storedLanguage()).toBe(expected);
  });
});
