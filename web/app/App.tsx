// The root of the page: it owns every piece of session state and the handlers that unlock,
// create, save, lock and switch a space, and decides what the window shows.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ask, confirm, invoke, setWindowTitle } from '../webshell';
import { LockScreen } from '../workspace/LockScreen';
import { SettingsDialog } from '../workspace/SettingsDialog';
import { useAutoLock } from '../workspace/useAutoLock';
import { Sidebar } from '../notes/Sidebar';
import { EditorScreen } from '../notes/EditorScreen';
import { RadarProvider } from '../notes/RadarProvider';
import { titleFromHtml, useNoteHandlers, withMark, withNoteChanged, type NoteSession } from '../notes/noteHandlers';
import { SplashScreen } from './SplashScreen';
import { useStartupHandoff } from './handoff';
import { useLatestRef, useLatestState } from '../model/latestState';
import type { FlushPendingEdit } from '../model/pendingEdit';
import { createNote, errorText, isMissingFileError, readSpaceContent, spaceContent, type SaveRequest } from '../model/space';
import { AUTOLOCK_KEY, VAULT_PATH_KEY } from '../model/storageKeys';
import type { AutoLockSnapshot, NoteRecord, UnlockResult } from '../model/types';
import { marksAfterSave } from '../model/unsavedMarks';

const SAVED_SHOWN_MS = 2000;

function readAutoLockMin(): number {
  let text: string | null = null;
  try {
    text = window.localStorage.getItem(AUTOLOCK_KEY);
  } catch {
    text = null;
  }
  return text === null || text === '' ? 5 : Number(text);
}

function storeItem(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    console.error(e);
  }
}

const EMPTY_SET: ReadonlySet<string> = new Set();
const EMPTY_MAP: ReadonlyMap<string, string> = new Map();

export function App() {
  const { t, i18n } = useTranslation();

  const [isLocked, getIsLocked, setIsLocked] = useLatestState(true);
  const [vaultPassword, getVaultPassword, setVaultPassword] = useLatestState('');
  const [documents, getDocuments, setDocuments] = useLatestState<NoteRecord[]>([]);
  const [activeDocId, getActiveDocId, setActiveDocId] = useLatestState<string | null>(null);
  const [unlockError, setUnlockError] = useState('');
  const [sessionVeskelKeys, getSessionVeskelKeys, setSessionVeskelKeys] =
    useLatestState<ReadonlyMap<string, string>>(EMPTY_MAP);
  const [vaultPath, getVaultPath, setVaultPath] = useLatestState('');
  const [handshakeDone, setHandshakeDone] = useState(false);
  const [isLoading, setIsLoading] = useState(true);
  const [isVaultExists, setIsVaultExists] = useState(true);
  const [unsavedDocIds, getUnsavedDocIds, setUnsavedDocIds] = useLatestState<ReadonlySet<string>>(EMPTY_SET);
  const [autoLockMin, setAutoLockMin] = useState(readAutoLockMin);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [isSaving, setIsSaving] = useState(false);
  const [isSaved, setIsSaved] = useState(false);
  const [lastSavedTimestamp, setLastSavedTimestamp] = useState(() => Date.now());

  const hasUnsaved = unsavedDocIds.size > 0;
  const activeDoc = documents.find((doc) => doc.id === activeDocId);

  // The snapshot for code that runs after the render that made it.
  const autoLockRef = useRef<AutoLockSnapshot>({
    isLocked,
    min: autoLockMin,
    hasUnsaved,
    vaultPassword,
    vaultPath,
    documents,
  });
  useEffect(() => {
    autoLockRef.current = { isLocked, min: autoLockMin, hasUnsaved, vaultPassword, vaultPath, documents };
  }, [isLocked, autoLockMin, hasUnsaved, vaultPassword, vaultPath, documents]);

  const session = useMemo<NoteSession>(
    () => ({
      documents: getDocuments,
      setDocuments,
      activeDocId: getActiveDocId,
      setActiveDocId,
      unsavedDocIds: getUnsavedDocIds,
      setUnsavedDocIds,
      sessionVeskelKeys: getSessionVeskelKeys,
      setSessionVeskelKeys,
      isLocked: getIsLocked,
    }),
    [getDocuments, setDocuments, getActiveDocId, setActiveDocId, getUnsavedDocIds, setUnsavedDocIds,
      getSessionVeskelKeys, setSessionVeskelKeys, getIsLocked],
  );
  const { handleNewDoc, handleDeleteDoc, handleContentChange, handleUpdateDocHash, handleSetSessionVeskelKey } =
    useNoteHandlers(session);

  // The editor's edit that is still inside its content debounce. Everything that writes, locks or
  // leaves the space takes it in first and works on the notes that result.
  const flushRef = useRef<FlushPendingEdit | null>(null);
  const registerFlush = useCallback((flush: FlushPendingEdit | null) => {
    flushRef.current = flush;
  }, []);
  const takePendingEdit = useCallback((): NoteRecord[] => {
    const edit = flushRef.current ? flushRef.current() : null;
    if (edit && !getIsLocked()) {
      setDocuments(withNoteChanged(getDocuments(), edit.id, { content: edit.html, title: edit.title || titleFromHtml(edit.html) }));
      setUnsavedDocIds(withMark(getUnsavedDocIds(), edit.id, true));
    }
    return getDocuments();
  }, [getIsLocked, getDocuments, setDocuments, getUnsavedDocIds, setUnsavedDocIds]);

  const takeSession = useCallback((): AutoLockSnapshot => {
    const docs = takePendingEdit();
    return {
      isLocked: getIsLocked(),
      min: autoLockRef.current.min,
      hasUnsaved: getUnsavedDocIds().size > 0,
      vaultPassword: getVaultPassword(),
      vaultPath: getVaultPath(),
      documents: docs,
    };
  }, [takePendingEdit, getIsLocked, getUnsavedDocIds, getVaultPassword, getVaultPath]);

  // Which opening of a space is current: every lock and every unlock starts a new one, so a save
  // queued in one opening never writes the notes or the password of another.
  const openingRef = useRef(0);
  const saveQueueRef = useRef<Promise<unknown>>(Promise.resolve());

  /**
   * The one write of the space file, and the queue of every save: Ctrl+S and the save button, lock
   * and switch with a save, the change of password, the idle lock and create. A save runs when the
   * ones queued before it have settled, and only then reads the password, the notes (with the
   * editor's pending edit) and the path, so that it never writes what another save has already
   * replaced; when the space was locked or switched before its turn it writes nothing and gives
   * false. After a write, the marks of what the file now holds are cleared; the host's failure is
   * thrown to the caller, which reports it in its own words.
   */
  const saveSpace = useCallback(
    (request: SaveRequest = {}): Promise<boolean> => {
      const opening = openingRef.current;
      const path = getVaultPath();
      const run = async (): Promise<boolean> => {
        if (openingRef.current !== opening || getVaultPath() !== path || !path) return false;
        const { newPassword, firstNotes } = request;
        if (firstNotes) {
          // A new space: written while the lock screen is still shown, before it opens.
          if (!getIsLocked() || newPassword === undefined) return false;
          await invoke('save_vault', { filename: path, password: newPassword, content: spaceContent(firstNotes) });
          return true;
        }
        if (getIsLocked()) return false;
        const notes = takePendingEdit();
        const password = newPassword ?? getVaultPassword();
        await invoke('save_vault', { filename: path, password, content: spaceContent(notes) });
        if (openingRef.current !== opening || getIsLocked()) return true;
        if (newPassword !== undefined) setVaultPassword(newPassword);
        const marks = getUnsavedDocIds();
        const next = marksAfterSave(marks, notes, getDocuments());
        if (next !== marks) setUnsavedDocIds(next);
        return true;
      };
      const result = saveQueueRef.current.then(run);
      saveQueueRef.current = result.catch(() => undefined);
      return result;
    },
    [getVaultPath, getIsLocked, takePendingEdit, getVaultPassword, setVaultPassword, getUnsavedDocIds, getDocuments, setUnsavedDocIds],
  );

  /**
   * Saves and, when edits arrived while the file was written, saves again (at most three times),
   * so that a lock or a switch that follows never drops them. True when nothing unsaved is left,
   * or when the space was locked meanwhile (the lock's own save took the notes).
   */
  const saveUntilClean = useCallback(
    async (failureText: string): Promise<boolean> => {
      for (let round = 0; round < 3; round += 1) {
        let written: boolean;
        try {
          written = await saveSpace();
        } catch (e) {
          console.error(failureText, e);
          return false;
        }
        if (!written) return getIsLocked();
        takePendingEdit();
        if (getIsLocked() || getUnsavedDocIds().size === 0) return true;
      }
      return false;
    },
    [saveSpace, takePendingEdit, getIsLocked, getUnsavedDocIds],
  );

  const lockSpace = useCallback(() => {
    openingRef.current += 1;
    setSettingsOpen(false);
    setVaultPassword('');
    setDocuments([]);
    setActiveDocId(null);
    setSessionVeskelKeys(EMPTY_MAP);
    setUnsavedDocIds(EMPTY_SET);
    setIsLocked(true);
  }, [setVaultPassword, setDocuments, setActiveDocId, setSessionVeskelKeys, setUnsavedDocIds, setIsLocked]);

  const openSpace = useCallback(
    (notes: NoteRecord[], password: string) => {
      openingRef.current += 1;
      setDocuments(notes);
      setActiveDocId(notes[0]?.id ?? null);
      setVaultPassword(password);
      setUnsavedDocIds(EMPTY_SET);
      setIsLocked(false);
      setUnlockError('');
    },
    [setDocuments, setActiveDocId, setVaultPassword, setUnsavedDocIds, setIsLocked],
  );

  const handleUnlock = useCallback(
    async (password: string): Promise<UnlockResult> => {
      try {
        const reply = await invoke<string>('load_vault', { filename: getVaultPath(), password });
        let notes = readSpaceContent(typeof reply === 'string' ? reply : '');
        if (notes.length === 0) notes = [createNote(t('sidebar.untitled'))];
        openSpace(notes, password);
        return { success: true };
      } catch (e) {
        console.error('Unlock failed', e);
        if (isMissingFileError(e)) {
          // No such file: a new space in memory; the file comes into being at the first save.
          openSpace([createNote(t('sidebar.untitled'))], password);
          return { success: true };
        }
        const text = errorText(e);
        const shown = text.includes('ERROR_NEWER_VERSION') ? text : t('unlock.error');
        setUnlockError(shown);
        return { success: false, error: shown };
      }
    },
    [getVaultPath, openSpace, t],
  );

  const handleCreate = useCallback(
    async (password: string): Promise<UnlockResult> => {
      const note = createNote(t('sidebar.untitled'));
      let written = false;
      try {
        written = await saveSpace({ newPassword: password, firstNotes: [note] });
      } catch (e) {
        console.error('Create vault failed', e);
      }
      if (!written) {
        setUnlockError(t('unlock.error'));
        return { success: false };
      }
      openSpace([note], password);
      setIsVaultExists(true);
      return { success: true };
    },
    [saveSpace, openSpace, t],
  );

  const handleManualSave = useCallback(async (): Promise<boolean> => {
    const path = getVaultPath();
    const password = getVaultPassword();
    if (getIsLocked() || !path || !password) return false;
    setIsSaving(true);
    let ok = false;
    try {
      ok = await saveSpace();
    } catch (e) {
      console.error('Failed to save space', e);
    }
    setIsSaving(false);
    if (ok) {
      setLastSavedTimestamp(Date.now());
      setIsSaved(true);
      window.setTimeout(() => setIsSaved(false), SAVED_SHOWN_MS);
    }
    return ok;
  }, [getVaultPath, getVaultPassword, getIsLocked, saveSpace]);

  // Ctrl+S / Cmd+S on every screen; caught in the capture phase so neither the browser's own save
  // nor the idle timer's activity listener sees it.
  const manualSaveRef = useLatestRef(handleManualSave);
  useEffect(() => {
    const handleSaveShortcut = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && typeof e.key === 'string' && e.key.toLowerCase() === 's') {
        e.preventDefault();
        e.stopPropagation();
        void manualSaveRef.current();
      }
    };
    window.addEventListener('keydown', handleSaveShortcut, true);
    return () => window.removeEventListener('keydown', handleSaveShortcut, true);
  }, [manualSaveRef]);

  const handleLock = useCallback(async () => {
    takePendingEdit();
    if (getUnsavedDocIds().size === 0) {
      lockSpace();
      return;
    }
    if (window.confirm(t('app.unsavedMsg'))) {
      if (await saveUntilClean('Failed to save space')) lockSpace();
    } else {
      lockSpace();
    }
  }, [takePendingEdit, getUnsavedDocIds, lockSpace, t, saveUntilClean]);

  const switchSpace = useCallback(
    async (path: string) => {
      const currentPath = getVaultPath();
      if (path === currentPath) return;
      if (!getIsLocked()) {
        takePendingEdit();
        try {
          if (getUnsavedDocIds().size > 0) {
            const yes = await ask(t('app.switchUnsavedMsg'), {
              title: `${t('window.title')} - ${t('app.switchUnsavedTitle')}`,
              kind: 'warning',
              okLabel: t('app.saveAndSwitch'),
              cancelLabel: t('app.cancel'),
            });
            if (!yes) return;
            if (!(await saveUntilClean('Failed to save before switching'))) return;
          } else {
            const ok = await confirm(t('app.switchConfirmMsg'), {
              title: `${t('window.title')} - ${t('app.switchConfirmTitle')}`,
              kind: 'info',
              okLabel: t('app.confirmSwitch'),
              cancelLabel: t('app.cancel'),
            });
            if (!ok) return;
          }
        } catch (e) {
          console.error('Failed to switch space', e);
          return;
        }
      }
      setVaultPath(path);
      setIsVaultExists(true);
      lockSpace();
    },
    [getVaultPath, getIsLocked, takePendingEdit, getUnsavedDocIds, t, saveUntilClean, setVaultPath, lockSpace],
  );

  const handleVaultPathChange = useCallback(
    async (path: string) => {
      setIsLoading(true);
      // The settings say a new path needs a new unlock: what is open is closed without a save.
      takePendingEdit();
      let exists = false;
      try {
        exists = (await invoke<boolean>('check_vault_exists', { path })) === true;
      } catch {
        exists = false;
      }
      setIsVaultExists(exists);
      setVaultPath(path);
      storeItem(VAULT_PATH_KEY, path);
      lockSpace();
      setIsLoading(false);
    },
    [takePendingEdit, setVaultPath, lockSpace],
  );

  const handleChangePassword = useCallback(
    async (current: string, next: string) => {
      if (getIsLocked()) throw new Error('Security Error: App is locked');
      if (current !== getVaultPassword()) throw new Error('Incorrect current password.');
      // The re-seal takes its turn in the save queue and makes the new password the space's as
      // soon as the file holds it: a save queued meanwhile runs after it, under the new password.
      let written = false;
      try {
        written = await saveSpace({ newPassword: next });
      } catch (e) {
        console.error('Failed to save space', e);
      }
      if (!written) throw new Error('Failed to update space data.');
    },
    [getIsLocked, getVaultPassword, saveSpace],
  );

  const handleAutoLockChange = useCallback((minutes: number) => {
    setAutoLockMin(minutes);
    storeItem(AUTOLOCK_KEY, String(minutes));
  }, []);

  // The window title follows the UI language.
  useEffect(() => {
    setWindowTitle(t('window.title') || 'Tolvasse').catch((e) => console.error('Failed to set window title or menu:', e));
  }, [i18n.language, t]);

  useStartupHandoff({ t, switchSpace, setVaultPath, setIsVaultExists, setHandshakeDone, setIsLoading });

  useAutoLock({ autoLockRef, forceLock: lockSpace, takeSession, saveSpace });

  // A pass phrase proven for one note is never stored under another that became active meanwhile.
  const onSetSessionVeskelKey = useCallback(
    (key: string | null, noteId?: string) => {
      const id = getActiveDocId();
      if (id !== null && (noteId === undefined || noteId === id)) handleSetSessionVeskelKey(id, key);
    },
    [getActiveDocId, handleSetSessionVeskelKey],
  );
  // The editor column scrolls as a whole: each note opens at its top, so the note's bar (Save,
  // Export) is in view whatever the last note's scroll position was.
  const editorColumnRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (editorColumnRef.current) editorColumnRef.current.scrollTop = 0;
  }, [activeDocId]);

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const selectDoc = useCallback((id: string) => setActiveDocId(id), [setActiveDocId]);

  if (!handshakeDone || isLoading) return <SplashScreen />;

  return (
    <RadarProvider>
      {isLocked ? (
        <LockScreen onUnlock={handleUnlock} onCreate={handleCreate} isVaultExists={isVaultExists} error={unlockError} />
      ) : (
        <div className="flex h-screen w-full overflow-hidden bg-white">
          <Sidebar
            onLock={() => void handleLock()}
            onOpenSettings={openSettings}
            documents={documents}
            activeDocId={activeDocId}
            onDocSelect={selectDoc}
            onNewDoc={handleNewDoc}
            onDeleteDoc={(id) => void handleDeleteDoc(id)}
            unsavedDocIds={unsavedDocIds}
          />
          <main ref={editorColumnRef} className="flex-1 overflow-y-auto">
            <div className="mx-auto flex min-h-full w-full flex-col">
              {activeDoc ? (
                <EditorScreen
                  activeDoc={activeDoc}
                  documents={documents}
                  vaultPassword={vaultPassword}
                  sessionVeskelKey={sessionVeskelKeys.get(activeDoc.id) ?? null}
                  onSetSessionVeskelKey={onSetSessionVeskelKey}
                  onUpdateDocHash={handleUpdateDocHash}
                  onContentChange={handleContentChange}
                  onSave={handleManualSave}
                  hasUnsavedChanges={hasUnsaved}
                  isSaving={isSaving}
                  isSaved={isSaved}
                  lastSavedTimestamp={lastSavedTimestamp}
                  registerFlush={registerFlush}
                  getFlushedDocuments={takePendingEdit}
                />
              ) : (
                <div className="flex flex-1 items-center justify-center text-gray-400">{t('editor.emptyState')}</div>
              )}
            </div>
          </main>
        </div>
      )}
      <SettingsDialog
        isOpen={settingsOpen}
        onClose={closeSettings}
        currentVaultPath={vaultPath}
        onVaultPathChange={(path) => void handleVaultPathChange(path)}
        onChangePassword={handleChangePassword}
        autoLockMin={autoLockMin}
        onAutoLockChange={handleAutoLockChange}
      />
    </RadarProvider>
  );
}

export default App;
