import { describe, expect, it, vi } from 'vitest';
import { UnusableSpaceContent, createNote, isMissingFileError, readSpaceContent, spaceContent } from './space';

const n1 = { id: '1', title: 'A', content: '<p>a</p>' };
const n2 = { pinned: true, id: '2', content: '', title: 'B', veskelKeyHash: 'ab' };

describe('reading the text of a space', () => {
  it.each([
    ['a list, unknown members and order kept', JSON.stringify([n1, n2]), [n1, n2]],
    ['an object with a documents list', JSON.stringify({ documents: [n1] }), [n1]],
    ['an object with a documents list and other members', JSON.stringify({ documents: [n1], v: 2 }), [n1]],
    ['a note without content or title, as an empty note', '[{"id":"3"}]', [{ id: '3', content: '' }]],
    ['a note with null content and title, content in its place', '[{"id":"3","content":null,"title":null,"x":1}]', [{ id: '3', content: '', title: null, x: 1 }]],
    ['a note with an empty title', '[{"id":"3","title":"","content":"<p>c</p>"}]', [{ id: '3', title: '', content: '<p>c</p>' }]],
  ])('opens %s', (_name, text, expected) => {
    const notes = readSpaceContent(text);
    expect(notes).toEqual(expected);
    expect(notes.map((note) => Object.keys(note))).toEqual(expected.map((note) => Object.keys(note)));
  });

  it.each([
    ['empty text', ''],
    ['white space only', ' \n\t '],
    ['an empty list', '[]'],
    ['null', 'null'],
    ['false', 'false'],
    ['0', '0'],
    ['the empty string', '""'],
    ['an empty object', ' {} '],
    ['documents an empty list', '{"documents":[]}'],
    ['documents null', '{"documents":null}'],
    ['documents false', '{"documents":false}'],
    ['documents 0', '{"documents":0}'],
    ['documents empty text', '{"documents":""}'],
  ])('%s holds no data and opens empty', (_name, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(readSpaceContent(text)).toEqual([]);
    vi.mocked(console.warn).mockRestore();
  });

  it.each([
    ['text that is not JSON', 'this is not json'],
    ['JSON cut short', '[{"id":"1","title":"a","content":"<p>'],
    ['a number', '123'],
    ['a string', '"x"'],
    ['true', 'true'],
    ['an object without documents', '{"notes":[]}'],
    ['an empty documents list beside other data', '{"documents":[],"v":2}'],
    ['documents null beside other data', '{"v":2,"documents":null}'],
    ['documents that is not a list', '{"documents":"abc"}'],
    ['documents true', '{"documents":true}'],
    ['an element that is not an object', '[1]'],
    ['a null element', '[null]'],
    ['a note without an id', '[{"title":"x"}]'],
    ['a note whose content is a number', '[{"id":"1","title":"a","content":5}]'],
    ['a note whose content is a list', '[{"id":"1","title":"a","content":["<p>x</p>"]}]'],
    ['a note whose title is an object', '[{"id":"1","title":{"t":"a"},"content":""}]'],
    ['a note whose title is a number', '{"documents":[{"id":"1","title":7,"content":""}]}'],
  ])('refuses %s rather than dropping it', (_name, text) => {
    expect(() => readSpaceContent(text)).toThrow(UnusableSpaceContent);
  });

  it('logs the empty-space line only where a space opens empty, and never the text itself', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let refusal: unknown;
    try {
      readSpaceContent('secret words, not json');
    } catch (e) {
      refusal = e;
    }
    expect(refusal).toBeInstanceOf(UnusableSpaceContent);
    expect(String((refusal as Error).message)).not.toContain('secret');
    expect(warn).not.toHaveBeenCalled();
    readSpaceContent('[]');
    readSpaceContent('');
    expect(warn).not.toHaveBeenCalled();
    readSpaceContent('null');
    expect(warn).toHaveBeenCalledWith('Failed to parse space JSON. Initializing empty space.');
    warn.mockRestore();
  });

  it('writes compact JSON with members in the order the note holds them', () => {
    expect(spaceContent([n2])).toBe('[{"pinned":true,"id":"2","content":"","title":"B","veskelKeyHash":"ab"}]');
    expect(spaceContent([{ id: '5', title: '中文 "q"', content: '' }])).toBe('[{"id":"5","title":"中文 \\"q\\"","content":""}]');
  });

  it('gives notes made in the same millisecond different ids', () => {
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const a = createNote('Untitled Note');
    const b = createNote('Untitled Note');
    now.mockRestore();
    expect(a).toEqual({ id: expect.stringMatching(/^\d+$/), title: 'Untitled Note', content: '' });
    expect(b.id).not.toBe(a.id);
  });
});

describe('a missing file', () => {
  it.each([
    ['Failed to read vault: No such file or directory (os error 2)', true],
    [new Error('Failed to read vault: No such file or directory (os error 2)'), true],
    ['os error 2', true],
    ['Failed to read vault: Is a directory (os error 21)', false],
    ['Failed to read vault: Too many open files (os error 23)', false],
    ['Failed to read vault: No such folder: /a/b', false],
    ['Decryption failed: Incorrect password or corrupted data', false],
    [undefined, false],
  ])('%s -> %s', (error, expected) => {
    expect(isMissingFileError(error)).toBe(expected);
  });
});
