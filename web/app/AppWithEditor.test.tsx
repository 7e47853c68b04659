// App with the real editor screen: what a space file read from disk does to the whole window, an
// export whose space goes away while its file is chosen, and what an open dialog leaves usable.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import { deferred, shell, shellModule, resetShell } from '../test/shellDouble';
import { installDomShims } from '../test/editorHarness';
import { resetStartupHandoff } from './handoff';
import App from './App';

vi.mock('../webshell', async () => (await import('../test/shellDouble')).shellModule);
vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });

/** Starts App on a space file at /s.vspace whose plain text is `text`, and unlocks it. */
async function openSpace(text: string) {
  shell.commands.frontend_is_ready = () => ['/s.vspace'];
  shell.commands.load_vault = () => text;
  render(<App />);
  await settle();
  await settle();
  const field = screen.getByPlaceholderText('Space password...');
  fireEvent.change(field, { target: { value: 'pw' } });
  fireEvent.submit(field.closest('form')!);
  await settle();
}

const editorText = () => document.querySelector('.ProseMirror')?.textContent ?? null;
const sidebarRows = () => [...document.querySelectorAll('nav button:not([title="Delete"])')].map((b) => b.textContent);

beforeAll(installDomShims);
beforeEach(() => {
  vi.useFakeTimers();
  resetShell();
  resetStartupHandoff();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('note records as a space file holds them', () => {
  it.each([
    ['no content and no title', { id: '1' }, 'Untitled', ''],
    ['null content and null title', { id: '1', title: null, content: null }, 'Untitled', ''],
    ['an empty title', { id: '1', title: '', content: '<p>body</p>' }, 'Untitled', 'body'],
    ['a title and no content', { id: '1', title: 'Kept' }, 'Kept', ''],
    ['a number as content', { id: '1', title: 'T', content: 5 }, null, null],
    ['a list as content', { id: '1', title: 'T', content: ['<p>x</p>'] }, null, null],
    ['an object as title', { id: '1', title: { text: 'T' }, content: '' }, null, null],
    ['a number as title', { id: '1', title: 7, content: '' }, null, null],
  ])('%s', async (_name, record, row, text) => {
    await openSpace(JSON.stringify([record, { id: '2', title: 'Other', content: '<p>other</p>' }]));
    if (row === null) {
      // Refused like any content that is not a list of notes: the lock screen stays, nothing opens.
      expect(screen.getByRole('alert')).toHaveTextContent('Invalid password or corrupted space.');
      expect(editorText()).toBeNull();
      return;
    }
    expect(sidebarRows()).toEqual([row, 'Other']);
    expect(editorText()).toBe(text);
    // The other notes stay reachable.
    fireEvent.click(screen.getByRole('button', { name: 'Other' }));
    await settle();
    expect(editorText()).toBe('other');
  });
});

describe('an export whose space goes away while the file is chosen', () => {
  it.each([
    [
      'the idle lock',
      async () => {
        await act(async () => vi.advanceTimersByTimeAsync(63_000));
      },
    ],
    [
      'a switch to an opened space',
      async () => {
        shell.emit('vspace-file-opened', '/o/other.vspace');
        await settle();
      },
    ],
  ])('writes nothing after %s', async (_name, leave) => {
    window.localStorage.setItem('tolvasse-autolock-time', '1');
    await openSpace('[{"id":"1","title":"A","content":"<p>a</p>"},{"id":"2","title":"B","content":"<p>b</p>"}]');
    const chosen = deferred<string | null>();
    shellModule.save.mockReturnValue(chosen.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Export & Share' }));
    const dialog = within(screen.getByRole('dialog'));
    fireEvent.click(dialog.getByRole('button', { name: 'Entire Space' }));
    const field = screen.getByPlaceholderText('Temp share password...');
    fireEvent.change(field, { target: { value: 'share' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(shellModule.save).toHaveBeenCalledTimes(1);
    await leave();
    expect(screen.getByPlaceholderText('Space password...')).toBeInTheDocument();
    chosen.resolve('/tmp/share.vspace');
    await settle();
    expect(shell.callsOf('export_shared_file')).toEqual([]);
  });
});

describe('the window behind an open dialog', () => {
  const VESKEL =
    '<span data-cover="c" data-secret="v1:AA==" class="veskel-mark" data-type="veskelNode" contenteditable="false">c</span>';
  const editor = () => (document.querySelector('.ProseMirror') as HTMLElement & { editor: Editor }).editor;
  const click = (name: string) => {
    fireEvent.click(screen.getByRole('button', { name }));
  };
  // The parts of the window, each found by something of its own.
  const parts: Record<string, () => Element> = {
    sidebar: () => document.querySelector('aside')!,
    'top bar': () => screen.getByRole('button', { name: 'Export & Share' }),
    'bubble menu': () => document.querySelector('[data-bubble-menu]')!,
    'editor content': () => document.querySelector('.ProseMirror')!,
    'settings card': () => screen.getByText('Settings', { selector: 'h2' }),
  };
  const isInert = (el: Element) => el.closest('[inert]') !== null;

  type Case = [name: string, open: () => Promise<void>, title: string, inert: string[], escapes: number];
  const cases: Case[] = [
    ['seal', async () => {
      act(() => {
        editor().commands.setTextSelection({ from: 1, to: 3 });
      });
      click('Veskel');
    }, 'Seal Veskel', ['sidebar', 'top bar', 'bubble menu', 'editor content'], 1],
    ['reveal', async () => {
      const ed = editor();
      const el = ed.view.dom.querySelector('span.veskel-mark') as HTMLElement;
      const event = new MouseEvent('click', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'target', { value: el });
      act(() => {
        ed.view.someProp('handleClick', (f) => f(ed.view, ed.view.posAtDOM(el, 0), event));
      });
    }, 'Reveal Veskel', ['sidebar', 'top bar', 'bubble menu', 'editor content'], 1],
    ['export', async () => click('Export & Share'), 'Export Data', ['sidebar', 'top bar', 'bubble menu', 'editor content'], 1],
    ['settings', async () => click('Settings'), 'Settings', ['sidebar', 'top bar', 'bubble menu', 'editor content'], 1],
    ['change of password', async () => {
      click('Settings');
      click('Modify Master Password');
    }, 'Change Master Password', ['sidebar', 'top bar', 'bubble menu', 'editor content', 'settings card'], 2],
  ];

  it.each(cases)('%s: the rest of the window is inert until it closes', async (_name, open, title, inert, escapes) => {
    shell.commands.decrypt_secret = () => new Promise(() => undefined);
    await openSpace(JSON.stringify([{ id: '1', title: 'A', content: `<p>ab${VESKEL}</p>` }]));
    expect(document.querySelector('[inert]')).toBeNull();
    await open();
    await settle();
    const dialogTitle = screen.getAllByText(title).at(-1)!;
    expect(isInert(dialogTitle)).toBe(false);
    for (const [part, find] of Object.entries(parts)) {
      if (part === 'settings card' && !inert.includes(part)) continue;
      expect([part, isInert(find())]).toEqual([part, inert.includes(part)]);
    }
    for (let i = 0; i < escapes; i += 1) fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(screen.queryByText(title, { selector: 'h2, h3' })).toBeNull();
    expect(document.querySelector('[inert]')).toBeNull();
  });
});
