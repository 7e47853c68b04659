// The plain text of a space (a JSON list of notes) and the making of a new note.
import type { NoteRecord } from './types';

/** The marker in the unsaved set that records a deletion since the last save. */
export const DELETED_MARK = '__deleted__';

let lastNoteId = 0;

/**
 * A new empty note titled with the given (already translated) text. Its id is the creation time
 * in milliseconds; two notes made within the same millisecond get consecutive ids so that they
 * never share one.
 */
export function createNote(untitled: string): NoteRecord {
  const now = Date.now();
  lastNoteId = now > lastNoteId ? now : lastNoteId + 1;
  return { id: String(lastNoteId), title: untitled, content: '' };
}

/** The text written into the space file: compact JSON, members in the order the notes hold them. */
export function spaceContent(notes: readonly NoteRecord[]): string {
  return JSON.stringify(notes);
}

/** Writes `notes` under `password` to the space file at `path`; rejects with the host's failure. */
export type SaveSpace = (password: string, notes: readonly NoteRecord[], path: string) => Promise<void>;

/** Content whose list holds something that is not a note: opening it would risk overwriting it. */
export class UnusableSpaceContent extends Error {}

function isNote(value: unknown): value is NoteRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && typeof (value as { id?: unknown }).id === 'string';
}

/**
 * Reads the text that `load_vault` returned into the list of notes. An empty list means the
 * caller opens a space with one new note. Notes are taken as they are, unknown members and order
 * included. A list holding something other than note objects is refused rather than replaced,
 * so that the next save cannot overwrite what this version does not understand.
 */
export function readSpaceContent(text: string): NoteRecord[] {
  // Only blanks: looked for without trimming, which would copy a space of many megabytes.
  if (!/\S/.test(text)) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    console.warn('Failed to parse space JSON. Initializing empty space.', e);
    return [];
  }
  let list: unknown;
  if (Array.isArray(value)) list = value;
  else if (typeof value === 'object' && value !== null) list = (value as { documents?: unknown }).documents || [];
  else list = [];
  if (!Array.isArray(list) || !list.every(isNote)) {
    throw new UnusableSpaceContent('The space holds entries that are not notes');
  }
  return list;
}

/** The host's text for a missing file: "os error 2" not followed by another digit. */
export function isMissingFileError(error: unknown): boolean {
  return /os error 2(?!\d)/.test(errorText(error));
}

/** The text of a failed host call (the transport rejects with the host's text). */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return '';
}
