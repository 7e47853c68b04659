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

/** What a save asks for beyond the open space as it stands when its turn comes. */
export interface SaveRequest {
  /**
   * The file is sealed under this password; once the file holds it, it is the open space's
   * password, before any later save runs.
   */
  newPassword?: string;
  /** The first notes of a space that is not open yet, written under `newPassword` before it opens. */
  firstNotes?: readonly NoteRecord[];
}

/**
 * The session's one write of the space file, a queue: each save runs after the ones before it and
 * then reads the password, the notes and the path of that moment. Resolves true once the file is
 * written, false when the space was locked or switched before the save's turn (nothing written);
 * rejects with the host's failure.
 */
export type SaveSpace = (request?: SaveRequest) => Promise<boolean>;

/**
 * Text that holds data this version cannot open as a list of notes: opening it would let the next
 * save overwrite it, so the unlock is refused instead.
 */
export class UnusableSpaceContent extends Error {}

/** The values that stand for "nothing here" in place of a list. */
function isNoData(value: unknown): boolean {
  return value === null || value === false || value === 0 || value === '' || (Array.isArray(value) && value.length === 0);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Absent and null mean "none"; any other value must be text. */
function isTextOrNone(value: unknown): boolean {
  return value === undefined || value === null || typeof value === 'string';
}

function isNote(value: unknown): value is NoteRecord {
  return isPlainObject(value) && typeof value.id === 'string' && isTextOrNone(value.content) && isTextOrNone(value.title);
}

/** A note without content is an empty note; every other member stays as read. */
function withContent(note: NoteRecord): NoteRecord {
  return typeof note.content === 'string' ? note : { ...note, content: '' };
}

function notesOf(list: unknown[]): NoteRecord[] {
  if (!list.every(isNote)) throw new UnusableSpaceContent('The space holds entries that are not notes');
  return list.some((note) => typeof note.content !== 'string') ? list.map(withContent) : list;
}

/**
 * Reads the text that `load_vault` returned into the list of notes. An empty list means the
 * caller opens a space with one new note; that happens only for text that holds no data: blanks,
 * an empty list, null, false, 0, "", {} and an object whose only member "documents" is one of
 * those. Notes are taken as they are, unknown members and order included; a note without content
 * reads as an empty note, and its title may be missing. Anything else (text that is not JSON,
 * other values, entries that are not notes) is refused rather than replaced, so that the next
 * save cannot overwrite what this version does not understand.
 */
export function readSpaceContent(text: string): NoteRecord[] {
  // Only blanks: looked for without trimming, which would copy a space of many megabytes.
  if (!/\S/.test(text)) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    // The parser's message quotes the text, which is the user's notes: it is not logged.
    throw new UnusableSpaceContent('The space text is not JSON');
  }
  if (Array.isArray(value) && value.length > 0) return notesOf(value);
  if (isPlainObject(value) && Array.isArray(value.documents) && value.documents.length > 0) return notesOf(value.documents);
  const keys = isPlainObject(value) ? Object.keys(value) : [];
  const empty = isPlainObject(value)
    ? keys.length === 0 || (keys.length === 1 && keys[0] === 'documents' && isNoData(value.documents))
    : isNoData(value);
  if (!empty) throw new UnusableSpaceContent('The space holds data that is not a list of notes');
  if (!Array.isArray(value)) console.warn('Failed to parse space JSON. Initializing empty space.');
  return [];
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
