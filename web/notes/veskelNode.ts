// The inline node of a veskel. In the note HTML it is one span whose attributes carry everything:
// the cover text shown in the note and the sealed secret that only the host can open.
import { Node, mergeAttributes } from '@tiptap/core';
import { veskelPressPlugin } from './veskelPress';

export interface VeskelAttributes {
  coverText: string;
  encryptedSecret: string;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    veskelNode: {
      /** Puts a veskel in place of the selection. */
      setVeskelNode: (attributes: VeskelAttributes) => ReturnType;
    };
  }
}

export interface VeskelNodeOptions {
  HTMLAttributes: Record<string, unknown>;
}

export const veskelNode = Node.create<VeskelNodeOptions>({
  name: 'veskelNode',
  group: 'inline',
  inline: true,
  atom: true,

  addOptions() {
    return { HTMLAttributes: {} };
  },

  // The attribute order here fixes the order of data-cover and data-secret in the written span.
  addAttributes() {
    return {
      coverText: {
        default: '',
        parseHTML: (element) => element.getAttribute('data-cover') ?? '',
        renderHTML: (attributes) => ({ 'data-cover': attributes.coverText }),
      },
      encryptedSecret: {
        default: '',
        parseHTML: (element) => element.getAttribute('data-secret') ?? '',
        renderHTML: (attributes) => ({ 'data-secret': attributes.encryptedSecret }),
      },
    };
  },

  // Only the attributes count on reading; the span's own text is ignored.
  parseHTML() {
    return [{ tag: 'span.veskel-mark' }];
  },

  renderHTML({ node, HTMLAttributes }) {
    return [
      'span',
      mergeAttributes(this.options.HTMLAttributes, HTMLAttributes, {
        class: 'veskel-mark',
        'data-type': 'veskelNode',
        contenteditable: 'false',
      }),
      String(node.attrs.coverText ?? ''),
    ];
  },

  addProseMirrorPlugins() {
    return [veskelPressPlugin()];
  },

  addCommands() {
    return {
      setVeskelNode:
        (attributes) =>
        ({ commands }) =>
          commands.insertContent({ type: this.name, attrs: attributes }),
    };
  },
});

export default veskelNode;
