// Pasted and dropped image files become inline images whose source is a data URL, so the image
// travels inside the note HTML and thus inside the sealed space file.
import type { EditorView } from '@tiptap/pm/view';
import { Fragment, Slice } from '@tiptap/pm/model';
import type { Node as PmNode } from '@tiptap/pm/model';

/** Reads a file as a data URL; resolves with null when it cannot be read. */
export function readAsDataUrl(file: Blob): Promise<string | null> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.onabort = () => resolve(null);
    try {
      reader.readAsDataURL(file);
    } catch {
      resolve(null);
    }
  });
}

const isImageType = (type: string) => type.startsWith('image');

/**
 * The view of the moment a reading ends: the image goes into the editor as it is then, and into
 * nothing when that editor is gone.
 */
export type CurrentView = () => EditorView | null;

/** Puts a picture read as `src` in place of the selection of the moment, when there is one. */
function insertImage(currentView: CurrentView, src: string | null) {
  const view = currentView();
  if (!src || !view || view.isDestroyed) return;
  const image = view.state.schema.nodes.image;
  if (!image) return;
  view.dispatch(view.state.tr.replaceSelectionWith(image.create({ src })));
}

/** The bytes behind a blob: address of the page, as a data URL; null when they cannot be read or are no image. */
async function readBlobAddress(address: string): Promise<string | null> {
  try {
    const blob = await (await fetch(address)).blob();
    return isImageType(blob.type) ? await readAsDataUrl(blob) : null;
  } catch {
    return null;
  }
}

/**
 * The first picture among the clipboard items the page may read during a paste, read as a data
 * URL (null when it cannot be read). Asks the clipboard at once: it answers only while the paste
 * is under way.
 */
async function readClipboardImage(): Promise<{ found: false } | { found: true; src: string | null }> {
  const items = await navigator.clipboard.read();
  for (const item of items) {
    const type = item.types.find(isImageType);
    if (!type) continue;
    try {
      return { found: true, src: await readAsDataUrl(await item.getType(type)) };
    } catch {
      return { found: true, src: null };
    }
  }
  return { found: false };
}

const blobSource = (node: PmNode): string | null => {
  const src: unknown = node.attrs.src;
  return node.type.name === 'image' && typeof src === 'string' && src.startsWith('blob:') ? src : null;
};

/** The sources of the slice's images that are blob: addresses, and whether the slice holds anything else. */
function blobImages(slice: Slice): { addresses: string[]; alone: boolean } {
  const addresses: string[] = [];
  let alone = true;
  slice.content.descendants((node) => {
    const src = blobSource(node);
    if (src !== null) addresses.push(src);
    else if (node.isLeaf) alone = false;
    return true;
  });
  return { addresses, alone };
}

/** The fragment with each blob: image replaced by the image its address was read as, or left out. */
function replaceBlobImages(fragment: Fragment, read: Map<string, string | null>): Fragment {
  const nodes: PmNode[] = [];
  fragment.forEach((node) => {
    const src = blobSource(node);
    if (src === null) nodes.push(node.isLeaf ? node : node.copy(replaceBlobImages(node.content, read)));
    else if (read.get(src)) nodes.push(node.type.create({ ...node.attrs, src: read.get(src) }, null, node.marks));
  });
  return Fragment.fromArray(nodes);
}

/** The editor's own insertion of a pasted slice, as it makes it when no handler takes the paste. */
function pasteSlice(view: EditorView, slice: Slice) {
  if (view.isDestroyed) return;
  const single = slice.openStart === 0 && slice.openEnd === 0 && slice.content.childCount === 1 ? slice.content.firstChild : null;
  const tr = single ? view.state.tr.replaceSelectionWith(single, false) : view.state.tr.replaceSelection(slice);
  view.dispatch(tr.scrollIntoView().setMeta('paste', true).setMeta('uiEvent', 'paste'));
}

/**
 * Paste: one picture per paste replaces the selection once it has been read, and nothing else of
 * the clipboard goes in; an unreadable picture inserts nothing. Everything else is the editor's
 * normal paste. The note keeps the picture's bytes as a data URL, never an address that dies
 * with the page.
 *
 * The web view hands a picture over in one of three ways: as an image file among the clipboard
 * items; for a clipboard of image data alone, as nothing at all in the event, the editor then
 * taking the web view's own paste, which is an image with a blob: address of the page; and for a
 * clipboard of image data and HTML, as the HTML alone, the picture being left to the clipboard
 * items the page may read while the paste is under way. No blob: address goes into the note.
 */
export function handlePaste(currentView: CurrentView, event: ClipboardEvent, slice?: Slice): boolean {
  const data = event.clipboardData;
  const items = data?.items;
  if (items) {
    for (let i = 0; i < items.length; i += 1) {
      const item = items[i];
      if (!isImageType(item.type)) continue;
      const file = item.getAsFile();
      if (!file) continue;
      void readAsDataUrl(file).then((src) => insertImage(currentView, src));
      return true;
    }
  }
  // A picture of the clipboard alone is one image; pasted HTML that holds pictures under blob:
  // addresses (copied from a note that kept one) goes in with each read, or left out when it
  // cannot be read.
  const blobs = slice ? blobImages(slice) : { addresses: [], alone: true };
  if (slice && blobs.addresses.length > 0) {
    if (blobs.alone) {
      void readBlobAddress(blobs.addresses[0]).then((src) => insertImage(currentView, src));
    } else {
      void Promise.all(blobs.addresses.map(async (a) => [a, await readBlobAddress(a)] as const)).then((read) => {
        const view = currentView();
        if (view) pasteSlice(view, new Slice(replaceBlobImages(slice.content, new Map(read)), slice.openStart, slice.openEnd));
      });
    }
    return true;
  }
  // HTML may come with a picture the event does not show. The clipboard can only be asked now,
  // while the paste is under way; the HTML goes in as the editor would put it when it holds none.
  const html = data ? Array.from(data.types).includes('text/html') : false;
  let asked: ReturnType<typeof readClipboardImage>;
  try {
    if (!html || !slice || typeof navigator.clipboard?.read !== 'function') return false;
    asked = readClipboardImage();
  } catch {
    return false;
  }
  void asked
    .catch(() => ({ found: false as const }))
    .then((result) => {
      if (result.found) {
        insertImage(currentView, result.src);
        return;
      }
      const view = currentView();
      if (view) pasteSlice(view, slice);
    });
  return true;
}

/**
 * Drop: every image file goes in at the document position under the drop point, found when its
 * reading ends. Drops that move content inside the editor are the editor's own.
 */
export function handleDrop(currentView: CurrentView, event: DragEvent, moved: boolean): boolean {
  if (moved) return false;
  const files = event.dataTransfer?.files;
  if (!files || files.length === 0) return false;
  const images = Array.from(files).filter((file) => isImageType(file.type));
  if (images.length === 0) return false;
  const coords = { left: event.clientX, top: event.clientY };
  for (const file of images) {
    void readAsDataUrl(file).then((src) => {
      const view = currentView();
      if (!src || !view || view.isDestroyed) return;
      const image = view.state.schema.nodes.image;
      const at = view.posAtCoords(coords);
      if (!image || !at) return;
      view.dispatch(view.state.tr.insert(at.pos, image.create({ src })));
    });
  }
  return true;
}
