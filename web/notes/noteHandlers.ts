// The note handlers: the only ways the rest of the page changes the list of notes. They change
// memory only; nothing reaches the space file before the next save. Lists, sets and maps are
// replaced, never changed in place.
import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from 'i18next';
import { confirm } from '../webshell';
import { DELETED_MARK, createNote } from '../model/space';
import type { NoteRecord } from '../model/types';

/** The parts of App's session state the handlers read (latest value) and replace. */
export interface NoteSession {
  documents: () => NoteRecord[];
  setDocuments: (next: NoteRecord[]) => void;
  activeDocId: () => string | null;
  setActiveDocId: (id: string | null) => void;
  unsavedDocIds: () => ReadonlySet<string>;
  setUnsavedDocIds: (next: ReadonlySet<string>) => void;
  sessionVeskelKeys: () => ReadonlyMap<string, string>;
  setSessionVeskelKeys: (next: ReadonlyMap<string, string>) => void;
  isLocked: () => boolean;
}

/** A note's title taken from its HTML: tags removed, trimmed, at most 15 UTF-16 units plus "...". */
export function titleFromHtml(html: string): string {
  const text = html.replace(/<[^>]+>/g, '').trim();
  if (text === '') return i18n.t('sidebar.untitled');
  return text.length > 15 ? `${text.slice(0, 15)}...` : text;
}

/** The note with `id` replaced by a copy carrying `changes`; every other member is kept in place. */
export function withNoteChanged(notes: NoteRecord[], id: string, changes: Partial<NoteRecord>): NoteRecord[] {
  return notes.map((note) => (note.id === id ? { ...note, ...changes } : note));
}

export function withMark(set: ReadonlySet<string>, id: string, marked: boolean): ReadonlySet<string> {
  if (set.has(id) === marked) return set;
  const next = new Set(set);
  if (marked) next.add(id);
  else next.delete(id);
  return next;
}

export function useNoteHandlers(session: NoteSession) {
  const { t } = useTranslation();

  const handleNewDoc = useCallback(() => {
    const note = createNote(t('sidebar.untitled'));
    session.setDocuments([note, ...session.documents()]);
    session.setActiveDocId(note.id);
    session.setUnsavedDocIds(withMark(session.unsavedDocIds(), note.id, true));
  }, [session, t]);

  const handleDeleteDoc = useCallback(
    async (id: string) => {
      if (session.isLocked()) return;
      const wasSelected = session.activeDocId() === id;
      let ok = false;
      try {
        ok = await confirm(t('app.deleteConfirm'), { title: t('window.title') || 'Tolvasse', kind: 'warning' });
      } catch {
        return;
      }
      if (ok !== true || session.isLocked()) return;
      const remaining = session.documents().filter((note) => note.id !== id);
      if (remaining.length === 0) {
        const fresh = createNote(t('sidebar.untitled'));
        session.setDocuments([fresh]);
        session.setActiveDocId(fresh.id);
      } else {
        session.setDocuments(remaining);
        if (wasSelected) session.setActiveDocId(remaining[0].id);
      }
      session.setUnsavedDocIds(withMark(session.unsavedDocIds(), DELETED_MARK, true));
    },
    [session, t],
  );

  const handleContentChange = useCallback(
    (id: string, html: string, title: string, dirty: boolean) => {
      // A report that arrives after the space was locked changes nothing.
      if (session.isLocked()) return;
      const nextTitle = title ? title : titleFromHtml(html);
      session.setDocuments(withNoteChanged(session.documents(), id, { content: html, title: nextTitle }));
      session.setUnsavedDocIds(withMark(session.unsavedDocIds(), id, dirty));
    },
    [session],
  );

  const handleUpdateDocHash = useCallback(
    (id: string, hash: string) => {
      session.setDocuments(withNoteChanged(session.documents(), id, { veskelKeyHash: hash }));
    },
    [session],
  );

  const handleSetSessionVeskelKey = useCallback(
    (id: string, key: string | null) => {
      const next = new Map(session.sessionVeskelKeys());
      if (key) next.set(id, key);
      else next.delete(id);
      session.setSessionVeskelKeys(next);
    },
    [session],
  );

  return { handleNewDoc, handleDeleteDoc, handleContentChange, handleUpdateDocHash, handleSetSessionVeskelKey };
}
