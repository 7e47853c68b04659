// Records shared by the session controller and the notes screens.

/** One note as stored in a space. Members this system does not know are kept as read. */
export interface NoteRecord {
  id: string;
  title: string;
  content: string;
  veskelKeyHash?: string;
  [member: string]: unknown;
}

/** What the unlock and create handlers hand back to the lock screen. */
export interface UnlockResult {
  success: boolean;
  /** Only on a failed unlock: the text the lock screen was given as its error. */
  error?: string;
}

/** The session values that code running after a render reads (listeners, awaited dialogs). */
export interface AutoLockSnapshot {
  isLocked: boolean;
  min: number;
  hasUnsaved: boolean;
  vaultPassword: string;
  vaultPath: string;
  documents: NoteRecord[];
}
