// The editor screen: the main column of the unlocked window. One editor serves every note; the
// seal, reveal and export state lives here and goes with the screen when the space is locked.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLatestRef } from '../model/latestState';
import { EditorContent } from '@tiptap/react';
import type { NoteRecord } from '../model/types';
import type { RegisterFlush } from '../model/pendingEdit';
import { ExportButton } from '../workspace/ExportButton';
import { ExportDialog, useExportState } from '../workspace/ExportDialog';
import { useNoteEditor } from './useNoteEditor';
import type { ClickHandler } from './useNoteEditor';
import { useVeskelFlows } from './useVeskelFlows';
import { EditorBubbleMenu } from './EditorBubbleMenu';
import { SaveButton } from './SaveButton';
import { SealDialog } from './SealDialog';
import { RevealDialog } from './RevealDialog';

export interface EditorScreenProps {
  activeDoc: NoteRecord;
  documents: NoteRecord[];
  vaultPassword: string;
  sessionVeskelKey: string | null;
  /** Sets or forgets the active note's session pass phrase; given a note id, only while that
   * note is still the active one. */
  onSetSessionVeskelKey: (key: string | null, noteId?: string) => void;
  onUpdateDocHash: (id: string, hash: string) => void;
  onContentChange: (id: string, html: string, title: string, dirty: boolean) => void;
  onSave: () => Promise<unknown>;
  hasUnsavedChanges: boolean;
  isSaving: boolean;
  isSaved: boolean;
  lastSavedTimestamp: number;
  /** Registers the function that hands App the edit still inside the content debounce. */
  registerFlush: RegisterFlush;
  /** The notes with any pending edit taken in; the export reads these. */
  getFlushedDocuments: () => NoteRecord[];
}

export const EDITOR_COLUMN_CLASS =
  'relative w-full max-w-[800px] mx-auto px-8 py-12 sm:px-16 sm:py-24 prose prose-slate max-w-none focus:outline-none [&_.ProseMirror]:outline-none';

export function EditorScreen(props: EditorScreenProps) {
  const { activeDoc, sessionVeskelKey, onSetSessionVeskelKey, onUpdateDocHash } = props;
  const [colorPopoverOpen, setColorPopoverOpen] = useState(false);

  // The editor's click handler is made before the reveal state exists; it calls through here.
  const clickRef = useRef<ClickHandler>(() => false);
  const { editor, editorRef } = useNoteEditor({
    activeDoc,
    onContentChange: props.onContentChange,
    registerFlush: props.registerFlush,
    lastSavedTimestamp: props.lastSavedTimestamp,
    handleClick: (view, pos, event) => clickRef.current(view, pos, event),
  });
  const { seal, reveal } = useVeskelFlows({ editorRef, activeDoc, sessionVeskelKey, onSetSessionVeskelKey, onUpdateDocHash });
  useLayoutEffect(() => {
    clickRef.current = reveal.handleClick;
  });
  const { attachPressGuard } = reveal;
  useEffect(() => (editor ? attachPressGuard(editor.view.dom) : undefined), [editor, attachPressGuard]);
  const exportState = useExportState({ activeDoc, getFlushedDocuments: props.getFlushedDocuments });

  // Escape closes exactly one dialog: reveal first, then export, then seal.
  const open = useLatestRef({ reveal, exportState, seal });
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const { reveal: r, exportState: x, seal: s } = open.current;
      if (r.revealOpen) r.closeReveal();
      else if (x.exportOpen) x.setExportOpen(false);
      else if (s.sealOpen) s.setSealOpen(false);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [open]);

  if (!editor) return null;

  return (
    <div className={EDITOR_COLUMN_CLASS}>
      <div className="absolute top-6 right-6 sm:top-10 sm:right-10 z-10 flex items-center gap-4 not-prose">
        <ExportButton onOpen={exportState.openExport} />
        <SaveButton
          onSave={props.onSave}
          hasUnsavedChanges={props.hasUnsavedChanges}
          isSaving={props.isSaving}
          isSaved={props.isSaved}
          vaultPassword={props.vaultPassword}
        />
      </div>
      <EditorBubbleMenu
        editor={editor}
        colorPopoverOpen={colorPopoverOpen}
        onColorPopoverOpenChange={setColorPopoverOpen}
        onSealSelection={seal.openSealDialog}
        hidden={seal.sealOpen || exportState.exportOpen || reveal.revealOpen}
      />
      <EditorContent editor={editor} />
      {seal.sealOpen && (
        <SealDialog
          coverText={seal.sealCoverText}
          sealKey={seal.sealKey}
          onSealKeyChange={seal.setSealKey}
          confirmKey={seal.sealConfirmKey}
          onConfirmKeyChange={seal.setSealConfirmKey}
          secret={seal.sealSecret}
          onSecretChange={seal.setSealSecret}
          error={seal.sealError}
          hasKeyHash={Boolean(activeDoc.veskelKeyHash)}
          hasSessionKey={Boolean(sessionVeskelKey)}
          onCancel={() => seal.setSealOpen(false)}
          onSeal={() => void seal.handleSeal()}
        />
      )}
      {exportState.exportOpen && <ExportDialog state={exportState} />}
      {reveal.revealOpen && reveal.revealTarget && (
        <RevealDialog
          coverText={reveal.revealTarget.coverText}
          revealKey={reveal.revealKey}
          onRevealKeyChange={reveal.setRevealKey}
          revealedText={reveal.revealedText}
          error={reveal.revealError}
          newerVersion={reveal.revealNewerVersion}
          lockoutUntil={reveal.revealLockoutUntil}
          secondsLeft={reveal.revealSecondsLeft}
          onReveal={() => void reveal.handleReveal()}
          onClose={reveal.closeReveal}
          onFocusTaken={reveal.takeHeldKeys}
        />
      )}
    </div>
  );
}

export default EditorScreen;
