import { describe, expect, it, vi } from 'vitest';
import { UnusableSpaceContent, createNote, isMissingFileError, readSpaceContent, spaceContent } from './space';

const n1 = { id: '1', title: 'A', content: '<p>a</p>' };
const n2 = { pinned: true, id: '2', content: '', title: 'B', veskelKeyHash: 'ab' };

describe('reading the text of a space', () => {
  it.each([
    ['empty text', '', []],
    ['white space only', ' \n\t ', []],
    ['an empty list', '[]', []],
    ['a list, unknown members and order kept', JSON.stringify([n1, n2]), [n1, n2]],
    ['an object with a documents list', JSON.stringify({ documents: [n1] }), [n1]],
    ['an object without documents', '{}', []],
    ['documents null', '{"documents":null}', []],
    ['documents false', '{"documents":false}', []],
    ['documents 0', '{"documents":0}', []],
    ['documents empty text', '{"documents":""}', []],
    ['a number', '42', []],
    ['a string', '"x"', []],
    ['true', 'true', []],
    ['null', 'null', []],
  ])('%s', (_name, text, expected) => {
    expect(readSpaceContent(text)).toEqual(expected);
  });

  it('unparsable text warns and gives the empty list', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(readSpaceContent('not json')).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Failed to parse space JSON. Initializing empty space.', expect.anything());
    warn.mockRestore();
  });

  it.each([
    ['an element that is not an object', '[1]'],
    ['a note without an id', '[{"title":"x"}]'],
    ['documents that is not a list', '{"documents":"abc"}'],
  ])('refuses %s rather than dropping it', (_name, text) => {
    expect(() => readSpaceContent(text)).toThrow(UnusableSpaceContent);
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
