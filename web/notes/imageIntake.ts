// Pasted and dropped image files become inline images whose source is a data URL, so the image
// travels inside the note HTML and thus inside the sealed space file.
import type { EditorView } from '@tiptap/pm/view';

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

/** Paste: the first image file of the clipboard replaces the selection; the rest is ignored. */
export function handlePaste(currentView: CurrentView, event: ClipboardEvent): boolean {
  const items = event.clipboardData?.items;
  if (!items) return false;
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i];
    if (!isImageType(item.type)) continue;
    const file = item.getAsFile();
    if (!file) continue;
    void readAsDataUrl(file).then((src) => {
      const view = currentView();
      if (!src || !view || view.isDestroyed) return;
      const image = view.state.schema.nodes.image;
      if (!image) return;
      view.dispatch(view.state.tr.replaceSelectionWith(image.create({ src })));
    });
    return true;
  }
  return false;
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
