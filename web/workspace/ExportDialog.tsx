// Export and share: the active note or the whole open space, written as a space file of its own
// sealed under a temporary password. The open space is neither saved nor marked.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, save } from '../webshell';
import { useLatestRef } from '../model/latestState';
import type { NoteRecord } from '../model/types';
import { Modal } from '../ui/Modal';
import { noAssist } from '../ui/secretField';

export type ExportScope = 'note' | 'space';

export const EXPORT_SUCCESS_MS = 1500;
export const EXPORT_FILTER = { name: 'VeskelSpace Shared File', extensions: ['vspace'] };

/** The space content of an export: the active note alone, or every note in display order. */
export function exportContent(scope: ExportScope, activeDoc: NoteRecord, documents: readonly NoteRecord[]): string {
  if (scope === 'space') return JSON.stringify(documents);
  return JSON.stringify([documents.find((doc) => doc.id === activeDoc.id) ?? activeDoc]);
}

interface Options {
  activeDoc: NoteRecord;
  /** The notes as App holds them with any edit still in the editor taken in. */
  getFlushedDocuments: () => NoteRecord[];
}

/** The export state, kept by the editor screen and dropped with it. */
export function useExportState({ activeDoc, getFlushedDocuments }: Options) {
  const [exportOpen, setExportOpen] = useState(false);
  const [exportScope, setExportScope] = useState<ExportScope>('note');
  const [exportPassword, setExportPassword] = useState('');
  const [isExporting, setIsExporting] = useState(false);
  const [exportSuccess, setExportSuccess] = useState(false);

  const live = useLatestRef({ activeDoc, getFlushedDocuments, exportScope, exportPassword });
  const busy = useRef(false);
  // The note the dialog was opened on: a note export writes that note or nothing.
  const exportNote = useRef<string | null>(null);
  const mounted = useRef(true);
  const successTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (successTimer.current !== null) clearTimeout(successTimer.current);
    };
  }, []);

  const handleExport = useCallback(async () => {
    const password = live.current.exportPassword;
    if (password.trim() === '' || busy.current) return;
    busy.current = true;
    setIsExporting(true);
    try {
      const filePath = await save({ filters: [EXPORT_FILTER] });
      // The space was locked or switched while the file was chosen (the screen went with it): its
      // notes are gone from memory, and nothing is written in their place.
      if (!mounted.current) return;
      if (filePath === null || filePath === undefined) {
        setExportOpen(false);
        return;
      }
      const { activeDoc: doc, exportScope: scope } = live.current;
      if (scope === 'note' && doc.id !== exportNote.current) {
        throw new Error('The note to export is no longer the open one');
      }
      const content = exportContent(scope, doc, live.current.getFlushedDocuments());
      await invoke('export_shared_file', { filePath, tempPassword: password, content });
      if (!mounted.current) return;
      setExportSuccess(true);
      if (successTimer.current !== null) clearTimeout(successTimer.current);
      successTimer.current = setTimeout(() => {
        successTimer.current = null;
        setExportSuccess(false);
        setExportOpen(false);
        setExportPassword('');
        setExportScope('note');
      }, EXPORT_SUCCESS_MS);
    } catch (error) {
      console.error('Failed to export', error);
    } finally {
      busy.current = false;
      if (mounted.current) setIsExporting(false);
    }
  }, [live]);

  const openExport = useCallback(() => {
    exportNote.current = live.current.activeDoc.id;
    setExportOpen(true);
  }, [live]);

  const cancelExport = useCallback(() => {
    setExportOpen(false);
    setExportPassword('');
    setExportScope('note');
  }, []);

  return {
    exportOpen,
    openExport,
    setExportOpen,
    exportScope,
    setExportScope,
    exportPassword,
    setExportPassword,
    isExporting,
    exportSuccess,
    handleExport,
    cancelExport,
  };
}

export type ExportState = ReturnType<typeof useExportState>;

export function ExportDialog({ state }: { state: ExportState }) {
  const { t } = useTranslation();
  const field = useRef<HTMLInputElement>(null);
  const blank = state.exportPassword.trim() === '';

  useEffect(() => {
    field.current?.focus();
  }, []);

  const scopeButton = (scope: ExportScope, label: string) => (
    <button
      type="button"
      aria-pressed={state.exportScope === scope}
      className={`flex-1 py-1.5 text-sm rounded-md transition-all ${
        state.exportScope === scope ? 'bg-white ring-1 ring-gray-200 shadow-sm text-gray-900' : 'text-gray-500'
      }`}
      onClick={() => state.setExportScope(scope)}
    >
      {label}
    </button>
  );

  return (
    <Modal
      dialogOn="overlay"
      overlayClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/20"
      panelClassName="w-[400px] bg-white border border-gray-200 rounded-xl shadow-xl p-6 font-sans not-prose"
    >
      <h3 className="text-lg font-semibold text-gray-900">{t('export.title')}</h3>
      {state.exportSuccess && <p className="text-sm text-green-600 mt-1">{t('export.success')}</p>}
      <div className="flex gap-1 bg-gray-100 rounded-lg p-1 my-4">
        {scopeButton('note', t('export.scopeNote'))}
        {scopeButton('space', t('export.scopeSpace'))}
      </div>
      <input
        ref={field}
        type="password"
        className="w-full px-3 py-2 border border-gray-200 rounded-md text-sm focus:outline-none focus:ring-1 focus:ring-gray-400"
        value={state.exportPassword}
        onChange={(e) => state.setExportPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !blank) void state.handleExport();
        }}
        placeholder={t('export.placeholder')}
        {...noAssist}
      />
      <div className="flex justify-end gap-2 mt-4">
        <button
          type="button"
          className="px-4 py-2 text-sm bg-white border border-gray-200 rounded-md text-gray-700 hover:bg-gray-50 disabled:opacity-50"
          disabled={state.isExporting}
          onClick={state.cancelExport}
        >
          {t('export.cancel')}
        </button>
        <button
          type="button"
          className="px-4 py-2 text-sm bg-gray-800 text-white rounded-md hover:bg-gray-900 disabled:opacity-50 disabled:cursor-not-allowed"
          disabled={blank || state.isExporting}
          onClick={() => void state.handleExport()}
        >
          {state.isExporting ? <span className="animate-pulse">...</span> : t('export.confirm')}
        </button>
      </div>
    </Modal>
  );
}

export default ExportDialog;
