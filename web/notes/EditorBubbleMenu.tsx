// The formatting menu over a text selection; its last button starts a seal.
import { BubbleMenu, useEditorState } from '@tiptap/react';
import type { Editor } from '@tiptap/react';
import type { EditorState } from '@tiptap/pm/state';
import { useTranslation } from 'react-i18next';
import { Bold, Highlighter, Image as ImageIcon, Italic, Lock, Palette } from 'lucide-react';
import { readAsDataUrl } from './imageIntake';
import { veskelNode } from './veskelNode';

export const colorSwatches = ['#000000', '#EF4444', '#F59E0B', '#10B981', '#3B82F6', '#6366F1', '#8B5CF6', '#EC4899', '#FFFFFF'];

/** The selection's text with one blank between blocks; leaves (veskels, images) add nothing. */
export function selectionText(state: EditorState): string {
  const { from, to } = state.selection;
  return state.doc.textBetween(from, to, ' ', () => '');
}

/**
 * Whether the selection holds a veskel. Sealing such a selection would replace that veskel, and
 * its sealed text with it, by a new one whose cover leaves it out.
 */
export function selectionHoldsVeskel(state: EditorState): boolean {
  const { from, to } = state.selection;
  let found = false;
  state.doc.nodesBetween(from, to, (node) => {
    if (node.type.name === veskelNode.name) found = true;
    return !found;
  });
  return found;
}

const buttonClass = (active: boolean) =>
  `p-1.5 rounded-md transition-colors ${active ? 'bg-gray-100 text-gray-900' : 'text-gray-500 hover:bg-gray-50 hover:text-gray-900'}`;

interface ColorPopoverProps {
  editor: Editor;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function ColorPopover({ editor, open, onOpenChange }: ColorPopoverProps) {
  return (
    <div className="relative">
      <button type="button" title="Text Color" className={buttonClass(false)} onClick={() => onOpenChange(!open)}>
        <Palette size={16} />
      </button>
      {open && (
        <div className="absolute top-full left-0 mt-2 z-50 bg-white border border-gray-200 rounded-lg shadow-lg p-2 flex gap-1.5">
          {colorSwatches.map((color) => (
            <button
              key={color}
              type="button"
              aria-label={color}
              data-color={color}
              className="w-6 h-6 rounded-full border border-gray-200 transition-transform hover:scale-110"
              style={{ backgroundColor: color }}
              onClick={() => {
                editor.chain().focus().setColor(color).run();
                onOpenChange(false);
              }}
            />
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * Insert Image: a transient file input; the chosen file goes in at the selection of the moment its
 * reading ends. The input stays in the document (hidden) until a file is chosen or the next pick
 * replaces it, so that a browser automation session can hand it a file the standard way.
 */
export function pickImage(editor: Editor) {
  document.querySelectorAll('input[data-image-picker]').forEach((old) => old.remove());
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.hidden = true;
  input.setAttribute('data-image-picker', '');
  input.onchange = () => {
    const file = input.files?.[0];
    input.remove();
    if (!file) return;
    void readAsDataUrl(file).then((src) => {
      if (src && !editor.isDestroyed) editor.chain().focus().setImage({ src }).run();
    });
  };
  document.body.appendChild(input);
  input.click();
}

interface EditorBubbleMenuProps {
  editor: Editor;
  colorPopoverOpen: boolean;
  onColorPopoverOpenChange: (open: boolean) => void;
  onSealSelection: (text: string) => void;
  /** A dialog covers the window: the menu's library would otherwise keep it above the overlay. */
  hidden?: boolean;
}

export function EditorBubbleMenu({ editor, colorPopoverOpen, onColorPopoverOpenChange, onSealSelection, hidden = false }: EditorBubbleMenuProps) {
  const { t } = useTranslation();
  // Re-renders the menu only when one of the shown states changes, not on every keystroke.
  const active = useEditorState({
    editor,
    selector: ({ editor: ed }) => ({
      bold: ed.isActive('bold'),
      italic: ed.isActive('italic'),
      highlight: ed.isActive('highlight'),
    }),
  });
  return (
    <BubbleMenu editor={editor} tippyOptions={{ duration: 100, placement: 'top' }}>
      <div
        className={`flex items-center gap-1 bg-white border border-gray-200 rounded-lg shadow-md px-1.5 py-1 not-prose ${hidden ? 'invisible' : ''}`}
        data-testid="bubble-menu"
      >
        <button
          type="button"
          title={t('menu.bold')}
          className={buttonClass(active.bold)}
          onClick={() => editor.chain().focus().toggleBold().run()}
        >
          <Bold size={16} />
        </button>
        <button
          type="button"
          title={t('menu.italic')}
          className={buttonClass(active.italic)}
          onClick={() => editor.chain().focus().toggleItalic().run()}
        >
          <Italic size={16} />
        </button>
        <div className="w-px h-4 bg-gray-200 mx-1" />
        <ColorPopover editor={editor} open={colorPopoverOpen} onOpenChange={onColorPopoverOpenChange} />
        <button
          type="button"
          title="Highlight"
          className={buttonClass(active.highlight)}
          onClick={() => editor.chain().focus().toggleHighlight().run()}
        >
          <Highlighter size={16} />
        </button>
        <button type="button" title="Insert Image" className={buttonClass(false)} onClick={() => pickImage(editor)}>
          <ImageIcon size={16} />
        </button>
        <div className="w-px h-4 bg-gray-200 mx-1" />
        <button
          type="button"
          className="flex items-center gap-1 px-2 py-1 rounded-md text-xs font-bold text-gray-700 hover:bg-gray-50"
          onClick={() => {
            const text = selectionText(editor.state);
            if (text !== '' && !selectionHoldsVeskel(editor.state)) onSealSelection(text);
          }}
        >
          <Lock size={14} />
          {t('menu.veskel')}
        </button>
      </div>
    </BubbleMenu>
  );
}

export default EditorBubbleMenu;
