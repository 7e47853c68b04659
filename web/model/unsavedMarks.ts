// Which unsaved marks a finished save leaves standing.
import { DELETED_MARK } from './space';
import type { NoteRecord } from './types';

/**
 * The marks left after `written` reached the file while the space now holds `current`. A note
 * changed while the write was under way (a new object), a note made meanwhile and a deletion made
 * meanwhile stay marked; a note that is gone needs no mark of its own, its deletion carries
 * DELETED_MARK. Returns `marks` itself when nothing is cleared.
 */
export function marksAfterSave(
  marks: ReadonlySet<string>,
  written: readonly NoteRecord[],
  current: readonly NoteRecord[],
): ReadonlySet<string> {
  const currentById = new Map(current.map((note) => [note.id, note]));
  const writtenById = new Map(written.map((note) => [note.id, note]));
  const deletedSince = written.some((note) => !currentById.has(note.id));
  const next = new Set<string>();
  for (const id of marks) {
    if (id === DELETED_MARK) {
      if (deletedSince) next.add(id);
    } else if (currentById.has(id) && writtenById.get(id) !== currentById.get(id)) {
      next.add(id);
    }
  }
  return next.size === marks.size ? marks : next;
}
