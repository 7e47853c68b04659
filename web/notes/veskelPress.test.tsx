import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import { invoke } from '../webshell';
import { installDomShims, note, renderScreen } from '../test/editorHarness';

vi.mock('../webshell', () => ({ invoke: vi.fn(), save: vi.fn() }));
vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));

const invokeMock = vi.mocked(invoke);
// SHA-256 of "key".
const KEY_HASH = '2c70e12b7a0646f92279f427c7b38e7334d8e5389cff167a1dc30e73f826b683';
const CONTENT = '<p>ab<span data-cover="c" data-secret="v1:c2VhbGVk" class="veskel-mark" data-type="veskelNode" contenteditable="false">c</span>cd</p>';

beforeAll(installDomShims);
beforeEach(() => {
  invokeMock.mockReset();
  invokeMock.mockResolvedValue('opened');
});

// The editor's own pointer handling, with the document positions the page has no layout for.
async function setUp() {
  const { editor } = await renderScreen([note('1', CONTENT, { veskelKeyHash: KEY_HASH })]);
  const ed = editor();
  const veskel = ed.view.dom.querySelector('span.veskel-mark') as HTMLElement;
  let veskelPos = -1;
  ed.state.doc.descendants((node, pos) => {
    if (node.type.name === 'veskelNode') veskelPos = pos;
  });
  const text = ed.view.dom.querySelector('p') as HTMLElement;
  act(() => {
    ed.commands.setTextSelection(2);
  });
  return { ed, veskel, veskelPos, text };
}

function pointer(ed: Editor, type: string, target: Element, at: { pos: number; inside: number }, x = 10) {
  vi.spyOn(ed.view, 'posAtCoords').mockReturnValue({ ...at, affinity: 0 });
  act(() => {
    fireEvent(target, new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: type === 'mouseup' ? 0 : 1, clientX: x, clientY: 10 }));
  });
}

/** Presses `key` where the focus is; true when the page let it through to its default. */
const key = (key: string) => fireEvent.keyDown(document.activeElement ?? document.body, { key });

describe('a press on a veskel', () => {
  it('selects nothing, and keys typed before the release go to the dialog in order, Enter revealing', async () => {
    const { ed, veskel, veskelPos } = await setUp();
    const before = ed.state.selection.toJSON();
    pointer(ed, 'mousedown', veskel, { pos: veskelPos, inside: veskelPos });
    expect(ed.state.selection.toJSON()).toEqual(before);
    // Backspace and Enter would change the note if the editor got them.
    expect(['k', 'x', 'Backspace', 'e', 'y', 'Enter', 'Shift'].map(key)).toEqual(Array(7).fill(false));
    expect(ed.getHTML()).toBe(CONTENT);
    pointer(ed, 'mouseup', veskel, { pos: veskelPos, inside: veskelPos });
    expect(screen.getByText('Reveal Veskel')).toBeInTheDocument();
    expect((screen.getByPlaceholderText('Veskel Key...') as HTMLInputElement).value).toBe('key');
    await waitFor(() => expect(screen.getByText('opened')).toBeInTheDocument());
    expect(invokeMock).toHaveBeenCalledWith('decrypt_secret', { ciphertext: 'v1:c2VhbGVk', key: 'key' });
    expect(ed.getHTML()).toBe(CONTENT);
    expect(ed.state.selection.toJSON()).toEqual(before);
  });

  it('that is dragged away holds the keys until its release, then gives them back to the editor', async () => {
    const { ed, veskel, veskelPos, text } = await setUp();
    pointer(ed, 'mousedown', veskel, { pos: veskelPos, inside: veskelPos });
    expect(key('x')).toBe(false);
    pointer(ed, 'mousemove', text, { pos: 1, inside: -1 }, 60);
    pointer(ed, 'mouseup', text, { pos: 1, inside: -1 }, 60);
    expect(screen.queryByText('Reveal Veskel')).toBeNull();
    // The drag selected from the veskel to the line's start, as any drag does.
    expect(ed.state.selection.from).toBe(1);
    expect(key('x')).toBe(true);
    expect(ed.getHTML()).toBe(CONTENT);
  });

  it('leaves the keys after a press anywhere else alone', async () => {
    const { ed, text } = await setUp();
    pointer(ed, 'mousedown', text, { pos: 3, inside: -1 });
    expect(key('x')).toBe(true);
    pointer(ed, 'mouseup', text, { pos: 3, inside: -1 });
    expect(key('x')).toBe(true);
    expect(ed.state.selection.toJSON()).toEqual({ type: 'text', anchor: 3, head: 3 });
  });
});
