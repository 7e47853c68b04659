// App with the real editor screen: what a space file read from disk does to the whole window, and
// an export whose space goes away while its file is chosen.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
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
