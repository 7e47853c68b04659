import { afterAll, describe, expect, it } from 'vitest';
import { Editor, createDocument } from '@tiptap/core';
import { noteExtensions } from './useNoteEditor';
import { LONG_DATA_URL, parseNoteDocument } from './noteDocument';

// The editor's own schema, so a change to its extensions is read here too.
const editor = new Editor({ extensions: noteExtensions('') });
afterAll(() => editor.destroy());

const png = `data:image/png;base64,${'iVBORw0KGgo'.repeat(Math.ceil(LONG_DATA_URL / 11) + 5)}`;
const gif = `data:image/gif;base64,${'R0lGODlh'.repeat(Math.ceil(LONG_DATA_URL / 8) + 5)}`;

describe('parseNoteDocument', () => {
  it.each([
    ['a picture', `<p>text</p><p><img src="${png}"></p>`],
    ['the same picture twice and another', `<p><img src="${png}">a<img src="${png}" alt="x"><img title="t" src="${gif}"></p>`],
    ['a data URL in a mark attribute', `<p><mark data-color="${png}" style="background-color: red">m</mark></p>`],
    ['a data URL in a veskel', `<p>a<span class="veskel-mark" data-cover="c" data-secret="${png}">c</span></p>`],
    ['the same text written in a paragraph', `<p>src="${png}"</p><p><img src="${png}"></p>`],
    ['inside a single-quoted attribute', `<p><img alt='a="${png}"' src="${gif}"></p>`],
    ['inside a comment', `<p>a<!-- x="${png}" -->b</p><p><img src="${gif}"></p>`],
    ['with a character reference', `<p><img src="${png}&amp;x"></p>`],
    ['an unquoted value before it', `<p><img alt=a="${png}" src="${gif}">z</p>`],
    ['after an attribute without a name', `<p><img ="${png}" src="${gif}"></p>`],
    ['short data URLs only', '<p><img src="data:image/png;base64,AAAA"></p>'],
    ['no HTML', ''],
  ])('reads %s as the plain parse does', (_name, html) => {
    const plain = createDocument(html, editor.schema);
    const read = parseNoteDocument(html, editor.schema);
    expect(read.eq(plain)).toBe(true);
    expect(read.toJSON()).toEqual(plain.toJSON());
  });
});
