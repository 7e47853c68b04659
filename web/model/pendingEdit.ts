// The hook through which App takes an edit that the editor has not reported yet (it is still
// inside the editor's content debounce). Save, lock, switch, path change and export call it
// first, so an edit made just before them is never lost.

/** An edit of one note, made in the editor but not yet reported to App. */
export interface PendingEdit {
  /** The note in which the edit was made. */
  id: string;
  html: string;
  title: string;
}

/** Returns the pending edit (cancelling the editor's debounce timer), or null when none. */
export type FlushPendingEdit = () => PendingEdit | null;

/** The editor registers its flush function on mount and null on unmount. */
export type RegisterFlush = (flush: FlushPendingEdit | null) => void;
