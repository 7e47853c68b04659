// Records shared by the session controller and the notes screens.

/** One note as stored in a space. Members this system does not know are kept as read. */
export interface NoteRecord {
  id: string;
  title: string;
  content: string;
  veskelKeyHash?: string;
  [member: string]: unknown;
}
