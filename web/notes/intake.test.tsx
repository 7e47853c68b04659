import { beforeAll, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import { installDomShims, note, renderScreen } from '../test/editorHarness';
import { colorSwatches } from './EditorBubbleMenu';

vi.mock('../webshell', () => ({ invoke: vi.fn(), save: vi.fn() }));
vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));

beforeAll(installDomShims);

const png = (name: string, bytes: string) => new File([bytes], name, { type: 'image/png' });
const dataUrl = (bytes: string) => `data:image/png;base64,${btoa(bytes)}`;
const img = (bytes: string) => `<img src="${dataUrl(bytes)}">`;

function paste(editor: Editor, items: Array<{ type: string; file: File | null }>, html = '', text = '') {
  const event = new Event('paste', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', {
    value: {
      items: items.map((i) => ({ kind: i.file ? 'file' : 'string', type: i.type, getAsFile: () => i.file })),
      types: [html && 'text/html', text && 'text/plain'].filter(Boolean),
      files: [],
      getData: (type: string) => (type === 'text/html' ? html : type === 'text/plain' ? text : ''),
    },
  });
  act(() => {
    editor.view.dom.dispatchEvent(event);
  });
}

function drop(editor: Editor, files: File[], at: number) {
  vi.spyOn(editor.view, 'posAtCoords').mockReturnValue({ pos: at, inside: -1, affinity: 0 });
  const event = new Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { files, types: ['Files'], getData: () => '' } });
  act(() => {
    editor.view.dom.dispatchEvent(event);
  });
  return event;
}

describe('pasted and dropped images', () => {
  it.each([
    ['only the first image of a clipboard that also holds HTML', [{ type: 'text/html', file: null }, { type: 'image/png', file: null }, { type: 'image/png', file: png('a', 'AAA') }, { type: 'image/png', file: png('b', 'BBB') }], '<b>html</b>', '', `<p>ab${img('AAA')}</p>`],
    ['plain text goes through the normal paste', [{ type: 'text/plain', file: null }], '', 'typed', '<p>abtyped</p>'],
  ])('paste: %s', async (_name, items, html, text, expected) => {
    const { editor } = await renderScreen([note('1', '<p>ab</p>')]);
    act(() => {
      editor().commands.setTextSelection(3);
    });
    paste(editor(), items, html, text);
    await waitFor(() => expect(editor().getHTML()).toBe(expected));
  });

  // What the web view hands over for pictures from the X clipboard: image data alone comes as the
  // web view's own paste of an image with a blob: address (no clipboard items); image data with
  // HTML comes as the HTML, the picture being among the clipboard items the page may read.
  const picture = { types: ['text/html', 'image/png'], getType: async () => new Blob(['AAA'], { type: 'image/png' }) };
  const htmlOnly = { types: ['text/html'], getType: async () => new Blob(['<b>x</b>'], { type: 'text/html' }) };
  it.each([
    ['a blob: picture goes in as a data URL of its bytes', '<img src="blob:tolvasse://localhost/a">', async () => new Blob(['AAA'], { type: 'image/png' }), undefined, `<p>a${img('AAA')}</p>`],
    ['a blob: picture that cannot be read inserts nothing', '<img src="blob:tolvasse://localhost/a">', async () => { throw new TypeError('gone'); }, undefined, '<p>ab</p>'],
    ['a blob: address that is no picture inserts nothing', '<img src="blob:tolvasse://localhost/a">', async () => new Blob(['x'], { type: 'text/plain' }), undefined, '<p>ab</p>'],
    ['HTML holding a blob: picture goes in with it read', 'x<img src="blob:tolvasse://localhost/a">y', async () => new Blob(['AAA'], { type: 'image/png' }), undefined, `<p>ax${img('AAA')}y</p>`],
    ['HTML holding a blob: picture that cannot be read goes in without it', 'x<img src="blob:tolvasse://localhost/a">y', async () => { throw new TypeError('gone'); }, undefined, '<p>axy</p>'],
    ['HTML beside a picture on the clipboard: only the picture', '<b>bold</b>', undefined, async () => [htmlOnly, picture], `<p>a${img('AAA')}</p>`],
    ['HTML beside a picture that cannot be read: nothing', '<b>bold</b>', undefined, async () => [{ types: ['image/png'], getType: async () => { throw new Error('no'); } }], '<p>ab</p>'],
    ['HTML without a picture: the normal paste', '<b>bold</b>', undefined, async () => [htmlOnly], '<p>a<strong>bold</strong></p>'],
    ['HTML when the clipboard cannot be asked: the normal paste', '<b>bold</b>', undefined, async () => { throw new Error('denied'); }, '<p>a<strong>bold</strong></p>'],
    ['HTML where the page has no clipboard to ask: the normal paste', '<b>bold</b>', undefined, undefined, '<p>a<strong>bold</strong></p>'],
  ])('paste: %s', async (_name, html, blobAt, read, expected) => {
    const fetchMock = vi.fn(async () => ({ blob: blobAt ?? (async () => new Blob()) }));
    vi.stubGlobal('fetch', fetchMock);
    Object.defineProperty(navigator, 'clipboard', { value: read ? { read } : undefined, configurable: true });
    try {
      const { editor } = await renderScreen([note('1', '<p>ab</p>')]);
      act(() => {
        editor().commands.setTextSelection({ from: 2, to: 3 });
      });
      paste(editor(), [{ type: 'text/html', file: null }], html);
      await waitFor(() => expect(editor().getHTML()).toBe(expected));
      await new Promise((r) => setTimeout(r, 20));
      expect(editor().getHTML()).toBe(expected);
      expect(fetchMock).toHaveBeenCalledTimes(blobAt ? 1 : 0);
    } finally {
      vi.unstubAllGlobals();
      Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    }
  });

  it.each([
    ['two images both go in at the drop point', [png('a', 'AAA'), png('b', 'BBB')], true],
    ['a non-image file is left alone', [new File(['x'], 'x.txt', { type: 'text/plain' })], false],
  ])('drop: %s', async (_name, files, handled) => {
    const { editor } = await renderScreen([note('1', '<p>abcd</p>')]);
    const event = drop(editor(), files, 3);
    expect(event.defaultPrevented).toBe(handled);
    if (handled) {
      await waitFor(() => expect(editor().getHTML().match(/<img /g)).toHaveLength(2));
      const html = editor().getHTML();
      expect(html.startsWith('<p>ab<img')).toBe(true);
      expect(html).toContain(img('AAA'));
      expect(html).toContain(img('BBB'));
      expect(html.endsWith('>cd</p>')).toBe(true);
    } else {
      await new Promise((r) => setTimeout(r, 20));
      expect(editor().getHTML()).toBe('<p>abcd</p>');
    }
  });
});

describe('bubble menu', () => {
  it('the colour popover shows the nine swatches in order and a swatch colours the selection and closes it', async () => {
    const { editor, container } = await renderScreen([note('1', '<p>colour me</p>')]);
    act(() => {
      editor().commands.setTextSelection({ from: 1, to: 7 });
    });
    fireEvent.click(screen.getByTitle('Text Color'));
    const swatches = Array.from(container.querySelectorAll('[data-color]')).map((b) => b.getAttribute('data-color'));
    expect(swatches).toEqual(colorSwatches);
    expect(swatches).toEqual(['#000000', '#EF4444', '#F59E0B', '#10B981', '#3B82F6', '#6366F1', '#8B5CF6', '#EC4899', '#FFFFFF']);
    fireEvent.click(screen.getByLabelText('#EF4444'));
    expect(editor().getAttributes('textStyle').color).toBe('#EF4444');
    expect(editor().getHTML()).toMatch(/^<p><span style="color: [^"]+">colour<\/span> me<\/p>$/);
    expect(container.querySelector('[data-color]')).toBeNull();
  });

  it.each([
    ['bold', 'Bold', '<p><strong>ab</strong>c</p>'],
    ['italic', 'Italic', '<p><em>ab</em>c</p>'],
    ['highlight', 'Highlight', '<p><mark>ab</mark>c</p>'],
  ])('%s toggles on the selection', async (_name, title, expected) => {
    const { editor } = await renderScreen([note('1', '<p>abc</p>')]);
    act(() => {
      editor().commands.setTextSelection({ from: 1, to: 3 });
    });
    fireEvent.click(screen.getByTitle(title));
    expect(editor().getHTML()).toBe(expected);
  });

  it('the veskel button takes the selection text with one blank between blocks, marks and leaves aside', async () => {
    const { editor } = await renderScreen([note('1', '<p>a<strong>b</strong><img src="data:image/png;base64,AA=="></p><p>cd</p>')]);
    act(() => {
      editor().commands.setTextSelection({ from: 1, to: 8 });
    });
    fireEvent.click(screen.getByRole('button', { name: 'Veskel' }));
    expect(screen.getByPlaceholderText('Enter veskel...')).toHaveValue('ab cd');
    // Escape closes the seal dialog.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
