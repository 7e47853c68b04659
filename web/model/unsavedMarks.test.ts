import { describe, expect, it } from 'vitest';
import { DELETED_MARK } from './space';
import type { NoteRecord } from './types';
import { marksAfterSave } from './unsavedMarks';

const a: NoteRecord = { id: 'a', title: 'A', content: '<p>a</p>' };
const b: NoteRecord = { id: 'b', title: 'B', content: '<p>b</p>' };
const c: NoteRecord = { id: 'c', title: 'C', content: '<p>c</p>' };
// The same note edited after the write began: equal id, a new object.
const aEdited: NoteRecord = { ...a, content: '<p>a2</p>' };

describe('marksAfterSave', () => {
  it.each<[string, string[], NoteRecord[], NoteRecord[], string[]]>([
    ['clears every note written as it stands', ['a', 'b'], [a, b], [a, b], []],
    ['keeps a note edited during the write', ['a', 'b'], [a, b], [aEdited, b], ['a']],
    ['keeps a note made during the write', ['a', 'c'], [a], [a, c], ['c']],
    ['drops the mark of a note deleted during the write', ['a', 'b', DELETED_MARK], [a, b], [a], [DELETED_MARK]],
    ['clears a deletion the file already holds', [DELETED_MARK], [a], [a], []],
    ['keeps a deletion made during the write', [DELETED_MARK], [a, b], [a], [DELETED_MARK]],
    ['keeps a mark for a note neither written nor gone', ['c'], [a], [a, c], ['c']],
    ['nothing marked stays nothing', [], [a], [a], []],
  ])('%s', (_name, marks, written, current, left) => {
    expect([...marksAfterSave(new Set(marks), written, current)].sort()).toEqual([...left].sort());
  });

  it('hands back the same set when nothing is cleared, so no render follows', () => {
    const marks = new Set(['a']);
    expect(marksAfterSave(marks, [a], [aEdited])).toBe(marks);
  });
});
