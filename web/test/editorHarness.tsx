// Test support for the editor screen: a stand-in for App that keeps the notes, the unsaved set and
// the session pass phrases the way App does, and the small pieces jsdom lacks for the editor.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { act, render } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import type { NoteRecord } from '../model/types';
import type { FlushPendingEdit } from '../model/pendingEdit';
import { setupI18n } from '../app/i18n';
import { EditorScreen } from '../notes/EditorScreen';

export function installDomShims() {
  const rect = { x: 0, y: 0, top: 0, left: 0, bottom: 0, right: 0, width: 0, height: 0, toJSON: () => ({}) };
  const proto = Range.prototype as unknown as Record<string, unknown>;
  if (!proto.getClientRects) proto.getClientRects = () => [];
  if (!proto.getBoundingClientRect) proto.getBoundingClientRect = () => rect;
  const doc = document as unknown as Record<string, unknown>;
  if (!doc.elementFromPoint) doc.elementFromPoint = () => null;
  const el = Element.prototype as unknown as Record<string, unknown>;
  if (!el.scrollIntoView) el.scrollIntoView = () => undefined;
}

export const i18n = setupI18n('en');

export interface HostHandle {
  docs: NoteRecord[];
  unsaved: Set<string>;
  sessionKeys: Map<string, string>;
  reports: Array<[string, string, string, boolean]>;
  select(id: string): void;
  /** What App does before a save: take the pending edit in, then save the notes it then holds. */
  save(): Promise<void>;
  flush(): NoteRecord[];
  lock(): void;
}

interface HostProps {
  initial: NoteRecord[];
  /** Receives the handle of each render. */
  onHandle: (handle: HostHandle) => void;
  onSave?: () => Promise<unknown>;
}

function applyEdit(docs: NoteRecord[], id: string, html: string, title: string): NoteRecord[] {
  return docs.map((d) => (d.id === id ? { ...d, content: html, title: title || 'Untitled Note' } : d));
}

export function Host({ initial, onHandle, onSave }: HostProps) {
  const [docs, setDocs] = useState(initial);
  const [activeId, setActiveId] = useState(initial[0].id);
  const [unsaved, setUnsaved] = useState<Set<string>>(new Set());
  const [sessionKeys, setSessionKeys] = useState<Map<string, string>>(new Map());
  const [locked, setLocked] = useState(false);
  const [lastSaved, setLastSaved] = useState(1);
  const flushRef = useRef<FlushPendingEdit | null>(null);
  const docsRef = useRef(docs);
  useLayoutEffect(() => {
    docsRef.current = docs;
  });
  const reports = useRef<Array<[string, string, string, boolean]>>([]);

  const onContentChange = useCallback((id: string, html: string, title: string, dirty: boolean) => {
    reports.current.push([id, html, title, dirty]);
    setDocs((prev) => applyEdit(prev, id, html, title));
    setUnsaved((prev) => new Set(prev).add(id));
  }, []);

  const flush = () => {
    const edit = flushRef.current?.() ?? null;
    if (!edit) return docsRef.current;
    const next = applyEdit(docsRef.current, edit.id, edit.html, edit.title);
    docsRef.current = next;
    setDocs(next);
    setUnsaved((prev) => new Set(prev).add(edit.id));
    return next;
  };

  const save = async () => {
    const written = flush();
    await onSave?.();
    // Only the marks of notes written as they now stand are cleared.
    setUnsaved((prev) => {
      const next = new Set(prev);
      for (const d of written) if (docsRef.current.find((c) => c.id === d.id)?.content === d.content) next.delete(d.id);
      return next;
    });
    setLastSaved((n) => n + 1);
  };

  // What the test drives and reads, as of the latest render.
  useLayoutEffect(() => {
    onHandle({
      docs,
      unsaved,
      sessionKeys,
      reports: reports.current,
      select: (id) => setActiveId(id),
      save,
      flush,
      lock: () => {
        flush();
        setLocked(true);
      },
    });
  });

  const activeDoc = docs.find((d) => d.id === activeId);
  if (locked || !activeDoc) return null;
  return (
    <EditorScreen
      activeDoc={activeDoc}
      documents={docs}
      vaultPassword="pw"
      sessionVeskelKey={sessionKeys.get(activeId) ?? null}
      onSetSessionVeskelKey={(key, noteId) => {
        // As App: a pass phrase given for a note that is no longer the active one is dropped.
        if (noteId !== undefined && noteId !== activeId) return;
        setSessionKeys((prev) => {
          const next = new Map(prev);
          if (key) next.set(activeId, key);
          else next.delete(activeId);
          return next;
        });
      }}
      onUpdateDocHash={(id, hash) => setDocs((prev) => prev.map((d) => (d.id === id ? { ...d, veskelKeyHash: hash } : d)))}
      onContentChange={onContentChange}
      onSave={save}
      hasUnsavedChanges={unsaved.size > 0}
      isSaving={false}
      isSaved={false}
      lastSavedTimestamp={lastSaved}
      registerFlush={(f) => {
        flushRef.current = f;
      }}
      getFlushedDocuments={flush}
    />
  );
}

/** Renders the screen in the stand-in App and waits for its editor. */
export async function renderScreen(initial: NoteRecord[], onSave?: () => Promise<unknown>) {
  const handle: { current: HostHandle | null } = { current: null };
  const utils = render(<Host initial={initial} onHandle={(h) => (handle.current = h)} onSave={onSave} />);
  await act(async () => {});
  const host = () => handle.current as HostHandle;
  const editor = () => {
    const dom = utils.container.querySelector('.ProseMirror') as (HTMLElement & { editor?: Editor }) | null;
    if (!dom?.editor) throw new Error('no editor');
    return dom.editor;
  };
  return { ...utils, host, editor };
}

export const note = (id: string, content: string, extra: Partial<NoteRecord> = {}): NoteRecord => ({
  id,
  title: `Note ${id}`,
  content,
  ...extra,
});
