// The editor screen: the main column of the unlocked window. One editor serves every note.
import type { NoteRecord } from '../app/types';
import type { RegisterFlush } from '../app/pendingEdit';

export interface EditorScreenProps {
  activeDoc: NoteRecord;
  documents: NoteRecord[];
  vaultPassword: string;
  sessionVeskelKey: string | null;
  onSetSessionVeskelKey: (key: string | null) => void;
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

export function EditorScreen(_props: EditorScreenProps) {
  return null;
}

export default EditorScreen;
