import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import i18n from 'i18next';
import { deferred, shell, shellModule, resetShell } from '../test/shellDouble';
import { fakeEditor } from '../test/fakeEditor';
import { resetStartupHandoff } from './handoff';
import App from './App';

vi.mock('../webshell', async () => (await import('../test/shellDouble')).shellModule);
vi.mock('../notes/EditorScreen', async () => await import('../test/fakeEditor'));

const DOCS_PATH = '/home/user/Documents/Tolvasse.vspace';
const OPENED = 'vspace-file-opened';
const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });

async function start() {
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await settle();
  await settle();
}

async function unlock(password = 'pw') {
  const field = screen.getByPlaceholderText('Space password...');
  fireEvent.change(field, { target: { value: password } });
  fireEvent.submit(field.closest('form')!);
  await settle();
}

const logLines = () => shell.callsOf('log_to_vorn').map((a) => a.message);
const ctrlS = () => fireEvent.keyDown(document.body, { key: 'S', ctrlKey: true });
const saved = () => shell.callsOf('save_vault');
const dots = () => screen.queryAllByTestId('unsaved-dot').length;

/** A space file holding these notes, opened at `path`. */
function spaceAt(path: string, text: string) {
  shell.commands.frontend_is_ready = () => [path];
  shell.commands.load_vault = (args) => {
    if (args.filename !== path) throw 'Failed to read vault: No such file or directory (os error 2)';
    return text;
  };
}

const NOTES_TEXT = '[{"id":"2","title":"Two","content":"<p>2</p>","pinned":true},{"content":"<p>1</p>","id":"1","title":"One"}]';

beforeEach(() => {
  vi.useFakeTimers();
  resetShell();
  resetStartupHandoff();
  fakeEditor.pending = null;
  fakeEditor.props = null;
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start-up hand-off', () => {
  it('an ordinary launch tests Documents/Tolvasse.vspace and shows create mode for a missing file', async () => {
    await start();
    expect(shell.callsOf('frontend_is_ready')).toHaveLength(1);
    expect(shell.callsOf('check_vault_exists')).toEqual([{ path: DOCS_PATH }]);
    expect(screen.getByPlaceholderText('Confirm password...')).toBeInTheDocument();
    expect(shellModule.setWindowTitle).toHaveBeenCalledWith('Tolvasse');
    expect(logLines()).toContain(`🔴 [React] 最终决定加载的空间路径: ${DOCS_PATH}`);
    expect(logLines()).toContain('🔵 [React] 正在向 Vorn 请求初始冷启动路径...');
  });

  it('the stored path stands over the Documents folder', async () => {
    window.localStorage.setItem('tolvasse-vault-path', '/kept/mine.vspace');
    shell.commands.check_vault_exists = () => true;
    await start();
    expect(shell.callsOf('check_vault_exists')).toEqual([{ path: '/kept/mine.vspace' }]);
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeInTheDocument();
  });

  it('the last ".vspace" entry of the ready reply opens in unlock mode without an existence check', async () => {
    shell.commands.frontend_is_ready = () => ['/a/first.vspace', '/a/second.vspace', '/a/notes.txt', '/a/x.VSPACE'];
    shell.commands.load_vault = () => '[]';
    await start();
    expect(shell.callsOf('check_vault_exists')).toEqual([]);
    await unlock();
    expect(shell.callsOf('load_vault')).toEqual([{ filename: '/a/second.vspace', password: 'pw' }]);
  });

  it.each([
    ['an opened path taken while the ready call is pending stands', [], '/y/opened.vspace'],
    ['a cold start in the reply wins over it', ['/z/cold.vspace'], '/z/cold.vspace'],
  ])('%s', async (_name, reply, expected) => {
    const ready = deferred<string[]>();
    shell.commands.frontend_is_ready = () => ready.promise;
    shell.commands.load_vault = () => '[]';
    await start();
    expect(screen.getByText('Scanning Space Matrix...')).toBeInTheDocument();
    shell.emit(OPENED, '/y/opened.vspace');
    ready.resolve(reply);
    await settle();
    expect(shell.callsOf('check_vault_exists')).toEqual([]);
    await unlock();
    expect(shell.callsOf('load_vault')[0].filename).toBe(expected);
  });

  it('a failing documents folder falls back to the relative "tolvasse.vspace"', async () => {
    shellModule.documentDir.mockRejectedValue('no documents folder');
    await start();
    expect(console.error).toHaveBeenCalledWith('Failed to run handshake sequence', 'no documents folder');
    expect(shell.callsOf('check_vault_exists')).toEqual([{ path: 'tolvasse.vspace' }]);
  });

  it('a rejected ready call is not repeated, and a language change only renews the listeners', async () => {
    shell.commands.frontend_is_ready = () => {
      throw 'boom';
    };
    shell.commands.check_vault_exists = () => true;
    await start();
    expect(shell.callsOf('check_vault_exists')).toEqual([{ path: 'tolvasse.vspace' }]);
    const titles = shellModule.setWindowTitle.mock.calls.length;
    await act(async () => {
      await i18n.changeLanguage('zh');
    });
    await settle();
    expect(shell.callsOf('frontend_is_ready')).toHaveLength(1);
    expect(shell.callsOf('check_vault_exists')).toHaveLength(1);
    expect(shell.listenerCount(OPENED)).toBe(1);
    expect(shell.listenerCount('tolvasse://file-drop')).toBe(1);
    expect(shellModule.setWindowTitle.mock.calls.length).toBe(titles + 1);
    expect(screen.getByRole('button', { name: '解锁' })).toBeInTheDocument();
  });

  it('a refused file-drop listener still leaves the opened-file listener and the start-up choice', async () => {
    const listen = shellModule.listen.getMockImplementation()!;
    shellModule.listen.mockImplementation(async (event: string, handler: never) => {
      if (event === 'tolvasse://file-drop') throw 'Command plugin:event|listen not allowed by ACL';
      return listen(event, handler);
    });
    shell.commands.load_vault = () => '[]';
    await start();
    expect(shell.callsOf('check_vault_exists')).toEqual([{ path: DOCS_PATH }]);
    shell.emit(OPENED, '/x/late.vspace');
    await settle();
    await unlock();
    expect(shell.callsOf('load_vault')[0].filename).toBe('/x/late.vspace');
  });

  it.each([
    ['an opened path of another ending', OPENED, '/x/readme.txt', null],
    ['a drop whose first path has another ending', 'tolvasse://file-drop', { paths: ['/x/a.txt', '/x/b.vspace'], position: { x: 1, y: 1 } }, null],
    ['an empty drop', 'tolvasse://file-drop', { paths: [], position: { x: 1, y: 1 } }, null],
    ['a dropped space', 'tolvasse://file-drop', { paths: ['/x/b.vspace', '/x/c.txt'], position: { x: 1, y: 1 } }, '/x/b.vspace'],
  ])('while locked, %s', async (_name, event, payload, expected) => {
    shell.commands.load_vault = () => '[]';
    shell.commands.check_vault_exists = () => true;
    await start();
    shell.emit(event, payload);
    await settle();
    if (event === OPENED) expect(logLines()).toContain(`🟣 [React] 监听器捕获到 Vorn 广播的路径: ${payload}`);
    await unlock();
    expect(shell.callsOf('load_vault')[0].filename).toBe(expected ?? DOCS_PATH);
    expect(shellModule.ask).not.toHaveBeenCalled();
    expect(shellModule.confirm).not.toHaveBeenCalled();
  });
});

describe('unlock and create', () => {
  it('keeps notes as read: order and unknown members come back unchanged on save', async () => {
    spaceAt('/s.vspace', NOTES_TEXT);
    await start();
    await unlock();
    expect(fakeEditor.props?.activeDoc.id).toBe('2');
    expect(dots()).toBe(0);
    ctrlS();
    await settle();
    expect(saved()).toEqual([{ filename: '/s.vspace', password: 'pw', content: NOTES_TEXT }]);
  });

  it.each([
    ['a missing file opens a new space in memory', 'Failed to read vault: No such file or directory (os error 2)', true],
    ['a read failure with code 21 is an error', 'Failed to read vault: Is a directory (os error 21)', false],
    ['a wrong password is an error', 'Decryption failed: Incorrect password or corrupted data', false],
  ])('%s', async (_name, failure, opens) => {
    shell.commands.frontend_is_ready = () => ['/s.vspace'];
    shell.commands.load_vault = () => {
      throw failure;
    };
    await start();
    await unlock(' pw ');
    if (opens) {
      expect(fakeEditor.props?.activeDoc).toMatchObject({ title: 'Untitled Note', content: '' });
      expect(fakeEditor.props?.vaultPassword).toBe(' pw ');
      expect(saved()).toEqual([]);
    } else {
      expect(screen.getByRole('alert')).toHaveTextContent('Invalid password or corrupted space.');
    }
  });

  it.each([
    ['text that is not JSON', 'this is not json', false],
    ['a number', '123', false],
    ['an empty documents list beside other data', '{"documents":[],"v":2}', false],
    ['a list of entries that are not notes', '[1,2]', false],
    ['null', 'null', true],
    ['an object whose documents is empty text', '{"documents":""}', true],
  ])('a space holding %s: opens empty only when it holds no data', async (_name, text, opens) => {
    spaceAt('/s.vspace', text);
    await start();
    await unlock();
    expect(saved()).toEqual([]);
    if (opens) {
      expect(fakeEditor.props?.activeDoc).toMatchObject({ title: 'Untitled Note', content: '' });
      return;
    }
    expect(screen.getByRole('alert')).toHaveTextContent('Invalid password or corrupted space.');
    expect(console.error).toHaveBeenCalledWith('Unlock failed', expect.any(Error));
    // Nothing is open that a save could write over the file with.
    ctrlS();
    await settle();
    expect(saved()).toEqual([]);
  });

  it('a newer version shows its notice', async () => {
    shell.commands.frontend_is_ready = () => ['/s.vspace'];
    shell.commands.load_vault = () => {
      throw 'ERROR_NEWER_VERSION: v2';
    };
    await start();
    await unlock();
    expect(screen.getByText('Created by a newer app version. Please update.')).toBeInTheDocument();
  });

  it('create writes one new note first, then opens it', async () => {
    await start();
    fireEvent.change(screen.getByPlaceholderText('Confirm password...'), { target: { value: 'pw' } });
    await unlock('pw');
    const [call] = saved();
    expect(call.filename).toBe(DOCS_PATH);
    expect(call.content).toMatch(/^\[\{"id":"\d+","title":"Untitled Note","content":""\}\]$/);
    expect(screen.getByTestId('editor')).toHaveTextContent('Untitled Note');
  });
});

describe('saving, locking and the pending edit', () => {
  async function openTwoNotes() {
    spaceAt('/s.vspace', NOTES_TEXT);
    await start();
    await unlock();
  }

  it('Ctrl+S takes the pending edit in, saves it and shows the saved flag for 2000 ms', async () => {
    await openTwoNotes();
    fakeEditor.pending = { id: '2', html: '<p>typed</p>', title: 'typed' };
    ctrlS();
    await settle();
    expect(JSON.parse(saved()[0].content as string)[0]).toEqual({ id: '2', title: 'typed', content: '<p>typed</p>', pinned: true });
    expect(dots()).toBe(0);
    expect(fakeEditor.props?.isSaved).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(fakeEditor.props?.isSaved).toBe(false);
  });

  it('an edit reported while the save runs stays marked', async () => {
    await openTwoNotes();
    const reply = deferred<boolean>();
    shell.commands.save_vault = () => reply.promise;
    act(() => fakeEditor.props!.onContentChange('1', '<p>first</p>', 'first', true));
    ctrlS();
    await settle();
    act(() => fakeEditor.props!.onContentChange('2', '<p>during</p>', 'during', true));
    reply.resolve(true);
    await settle();
    expect(dots()).toBe(1);
    expect(fakeEditor.props?.hasUnsavedChanges).toBe(true);
    expect(screen.getByRole('button', { name: 'during' }).querySelector('[data-testid="unsaved-dot"]')).not.toBeNull();
  });

  it('a note made and deleted again leaves nothing marked after a save', async () => {
    await openTwoNotes();
    fireEvent.click(screen.getByText('New Note'));
    const fresh = fakeEditor.props!.activeDoc.id;
    fireEvent.click(screen.getAllByTitle('Delete')[0]);
    await settle();
    expect(screen.queryByRole('button', { name: 'Untitled Note' })).toBeNull();
    expect(fakeEditor.props?.hasUnsavedChanges).toBe(true);
    ctrlS();
    await settle();
    expect(saved()[0].content).not.toContain(fresh);
    expect(fakeEditor.props?.hasUnsavedChanges).toBe(false);
  });

  it('Lock writes again when an edit arrives while the file is written, then locks', async () => {
    await openTwoNotes();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    let writes = 0;
    shell.commands.save_vault = () => {
      writes += 1;
      if (writes === 1) fakeEditor.props!.onContentChange('2', '<p>during</p>', 'during', true);
      return true;
    };
    act(() => fakeEditor.props!.onContentChange('1', '<p>before</p>', 'before', true));
    fireEvent.click(screen.getByText('Lock'));
    await settle();
    expect(saved()).toHaveLength(2);
    expect(saved()[1].content).toContain('<p>during</p>');
    expect(screen.getByPlaceholderText('Space password...')).toBeInTheDocument();
  });

  it('Ctrl+S on the lock screen saves nothing and the browser action is stopped', async () => {
    await start();
    const event = new KeyboardEvent('keydown', { key: 's', metaKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(saved()).toEqual([]);
  });

  it.each([
    ['OK and a good save: saved, then locked', true, true, 1, true],
    ['OK and a failing save: stays open and marked', true, false, 1, false],
    ['Cancel: locked without a save', false, true, 0, true],
  ])('Lock with a pending edit, %s', async (_name, ok, saveWorks, saves, locked) => {
    await openTwoNotes();
    const windowConfirm = vi.spyOn(window, 'confirm').mockReturnValue(ok);
    if (!saveWorks) shell.commands.save_vault = () => Promise.reject('disk full');
    fakeEditor.pending = { id: '1', html: '<p>late</p>', title: '' };
    fireEvent.click(screen.getByText('Lock'));
    await settle();
    expect(windowConfirm).toHaveBeenCalledWith('Save unsaved changes before locking?');
    expect(saved()).toHaveLength(saves);
    if (saves) expect(saved()[0].content).toContain('"content":"<p>late</p>","id":"1","title":"late"');
    expect(screen.queryByPlaceholderText('Space password...') !== null).toBe(locked);
    if (!locked) expect(dots()).toBe(1);
  });

  it('export reads the notes with the pending edit taken in', async () => {
    await openTwoNotes();
    fakeEditor.pending = { id: '1', html: '<p>x</p>', title: 'x' };
    let docs: unknown;
    act(() => {
      docs = fakeEditor.props!.getFlushedDocuments();
    });
    expect((docs as { title: string }[]).map((d) => d.title)).toEqual(['Two', 'x']);
    expect(dots()).toBe(1);
  });
});

describe('the editor column', () => {
  it.each([
    ['another note is chosen', () => fireEvent.click(screen.getByText('One'))],
    ['a new note is made', () => fireEvent.click(screen.getByText('New Note'))],
  ])('opens each note at its top when %s', async (_name, change) => {
    spaceAt('/s.vspace', NOTES_TEXT);
    await start();
    await unlock();
    const column = screen.getByRole('main');
    // jsdom lays nothing out: the column keeps whatever scroll position it is given.
    Object.defineProperty(column, 'scrollTop', { value: 0, writable: true, configurable: true });
    column.scrollTop = 1200;
    const before = fakeEditor.props?.activeDoc.id;
    change();
    await settle();
    expect(fakeEditor.props?.activeDoc.id).not.toBe(before);
    expect(column.scrollTop).toBe(0);
  });
});

describe('switching to an opened space', () => {
  async function openAndEdit(edit: boolean) {
    spaceAt('/s.vspace', NOTES_TEXT);
    await start();
    await unlock();
    if (edit) act(() => fakeEditor.props!.onContentChange('1', '<p>e</p>', 'e', true));
  }
  const locked = () => screen.queryByPlaceholderText('Space password...') !== null;

  it('the open space\'s own path does nothing', async () => {
    await openAndEdit(true);
    shell.emit(OPENED, '/s.vspace');
    await settle();
    expect(shellModule.ask).not.toHaveBeenCalled();
    expect(locked()).toBe(false);
  });

  it.each([
    ['OK', true, true],
    ['Cancel', false, false],
  ])('without unsaved changes the confirmation, answered %s', async (_name, answer, switches) => {
    await openAndEdit(false);
    shellModule.confirm.mockResolvedValue(answer);
    shell.emit(OPENED, '/o/other.vspace');
    await settle();
    expect(shellModule.confirm).toHaveBeenCalledWith(
      'The current space will be locked and you will be switched to the new space.\nDo you want to continue?',
      { title: 'Tolvasse - Switch Space', kind: 'info', okLabel: 'Switch', cancelLabel: 'Cancel' },
    );
    expect(locked()).toBe(switches);
    expect(saved()).toEqual([]);
  });

  it.each([
    ['No: stays', false, true, 0, false],
    ['Yes: saves to the old path, then switches', true, true, 1, true],
    ['Yes and a failing save: stays', true, false, 1, false],
  ])('with unsaved changes the question, %s', async (_name, answer, saveWorks, saves, switches) => {
    await openAndEdit(true);
    shellModule.ask.mockResolvedValue(answer);
    if (!saveWorks) shell.commands.save_vault = () => Promise.reject('disk full');
    shell.emit(OPENED, '/o/other.vspace');
    await settle();
    expect(shellModule.ask).toHaveBeenCalledWith(expect.stringMatching(/^You have unsaved notes/), {
      title: 'Tolvasse - Unsaved Changes', kind: 'warning', okLabel: 'Save & Switch', cancelLabel: 'Cancel',
    });
    expect(saved()).toHaveLength(saves);
    if (saves) expect(saved()[0]).toMatchObject({ filename: '/s.vspace', password: 'pw' });
    expect(locked()).toBe(switches);
    if (switches) {
      shell.commands.load_vault = () => '[]';
      await unlock('other');
      expect(shell.callsOf('load_vault').at(-1)).toEqual({ filename: '/o/other.vspace', password: 'other' });
    }
  });

  it('after a change of language the question speaks the new language', async () => {
    await openAndEdit(false);
    await act(async () => {
      await i18n.changeLanguage('zh');
    });
    await settle();
    shell.emit(OPENED, '/o/other.vspace');
    await settle();
    expect(shellModule.confirm).toHaveBeenCalledTimes(1);
    expect(shellModule.confirm.mock.calls[0][1]).toEqual({ title: 'Tolvasse - 切换空间', kind: 'info', okLabel: '确认切换', cancelLabel: '取消' });
    expect(screen.getByRole('button', { name: '解锁' })).toBeInTheDocument();
    expect(shell.callsOf('frontend_is_ready')).toHaveLength(1);
  });

  it('an edit still pending in the editor counts as unsaved', async () => {
    await openAndEdit(false);
    fakeEditor.pending = { id: '2', html: '<p>p</p>', title: 'p' };
    shellModule.ask.mockResolvedValue(true);
    shell.emit(OPENED, '/o/other.vspace');
    await settle();
    expect(shellModule.ask).toHaveBeenCalled();
    expect(saved()[0].content).toContain('<p>p</p>');
  });
});

describe('settings through App', () => {
  async function openSettings() {
    spaceAt('/s.vspace', NOTES_TEXT);
    await start();
    await unlock();
    fireEvent.click(screen.getByText('Settings'));
  }

  it.each([
    ['a wrong current password', 'nope', 'Incorrect current password.', 0],
    ['the right one', 'pw', 'Password successfully updated.', 1],
  ])('change of password with %s', async (_name, current, text, saves) => {
    await openSettings();
    fireEvent.click(screen.getByText('Modify Master Password'));
    const values = [current, 'next', 'next'];
    ['Current Password', 'New Password', 'Confirm New Password'].forEach((p, i) =>
      fireEvent.change(screen.getByPlaceholderText(p), { target: { value: values[i] } }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await settle();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(saved()).toHaveLength(saves);
    if (saves) expect(saved()[0]).toMatchObject({ filename: '/s.vspace', password: 'next' });
  });

  it('a new path is tested, stored, and the space locked without a question', async () => {
    await openSettings();
    act(() => fakeEditor.props!.onContentChange('1', '<p>e</p>', 'e', true));
    shellModule.open.mockResolvedValue('/n/new.vspace');
    shell.commands.check_vault_exists = () => false;
    fireEvent.click(screen.getByText('Change'));
    await settle();
    expect(shell.callsOf('check_vault_exists').at(-1)).toEqual({ path: '/n/new.vspace' });
    expect(window.localStorage.getItem('tolvasse-vault-path')).toBe('/n/new.vspace');
    expect(screen.getByPlaceholderText('Confirm password...')).toBeInTheDocument();
    expect(saved()).toEqual([]);
  });

  it('the idle time is kept as text under its key', async () => {
    await openSettings();
    fireEvent.change(screen.getByLabelText('Auto-Lock'), { target: { value: '1' } });
    expect(window.localStorage.getItem('tolvasse-autolock-time')).toBe('1');
  });
});

describe('idle auto-lock inside App', () => {
  const locked = () => screen.queryByPlaceholderText('Space password...') !== null;
  async function openWithOneMinute() {
    window.localStorage.setItem('tolvasse-autolock-time', '1');
    spaceAt('/s.vspace', NOTES_TEXT);
    await start();
    await unlock();
  }

  it.each([
    ['Ctrl+S is not activity: locked', { key: 's', ctrlKey: true }, true],
    ['a plain key is: still open', { key: 'a' }, false],
  ])('%s', async (_name, key, expectLocked) => {
    await openWithOneMinute();
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    fireEvent.keyDown(document.body, key);
    await act(async () => vi.advanceTimersByTimeAsync(33_000));
    expect(locked()).toBe(expectLocked);
  });

  it('an edit still pending in the editor is written before the idle lock', async () => {
    await openWithOneMinute();
    fakeEditor.pending = { id: '1', html: '<p>idle</p>', title: 'idle' };
    await act(async () => vi.advanceTimersByTimeAsync(63_000));
    expect(saved()).toHaveLength(1);
    expect(saved()[0].content).toContain('"content":"<p>idle</p>","id":"1","title":"idle"');
    expect(locked()).toBe(true);
  });
});

describe('the save queue', () => {
  /**
   * A host that answers save_vault only when the test lets the call go, in the order the calls
   * came (the host answers one command at a time), and whose file is what the last finished write
   * left: load_vault opens it with that write's password only.
   */
  function heldHost() {
    const held: { args: Record<string, unknown>; done: ReturnType<typeof deferred<boolean>> }[] = [];
    let file = { password: 'pw', content: NOTES_TEXT };
    spaceAt('/s.vspace', NOTES_TEXT);
    shell.commands.save_vault = (args) => {
      const done = deferred<boolean>();
      held.push({ args, done });
      return done.promise;
    };
    shell.commands.load_vault = (args) => {
      if (args.password !== file.password) throw 'Decryption failed: Incorrect password or corrupted data';
      return file.content;
    };
    return {
      held,
      async finishNext() {
        const call = held.shift()!;
        file = { password: call.args.password as string, content: call.args.content as string };
        call.done.resolve(true);
        await settle();
      },
      file: () => file,
    };
  }

  async function startChangeOfPassword() {
    fireEvent.click(screen.getByText('Settings'));
    fireEvent.click(screen.getByText('Modify Master Password'));
    const values = ['pw', 'next', 'next'];
    ['Current Password', 'New Password', 'Confirm New Password'].forEach((p, i) =>
      fireEvent.change(screen.getByPlaceholderText(p), { target: { value: values[i] } }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await settle();
  }
  const locked = () => screen.queryByPlaceholderText('Space password...') !== null;

  it('Ctrl+S during the change of password waits for the re-seal and writes under the new password', async () => {
    const host = heldHost();
    await start();
    await unlock();
    await startChangeOfPassword();
    expect(host.held.map((c) => c.args.password)).toEqual(['next']);
    act(() => fakeEditor.props!.onContentChange('1', '<p>typed</p>', 'typed', true));
    ctrlS();
    await settle();
    // The save waits its turn: nothing reaches the host under the old password meanwhile.
    expect(host.held).toHaveLength(1);
    expect(screen.queryByText('Password successfully updated.')).toBeNull();
    await host.finishNext();
    expect(screen.getByText('Password successfully updated.')).toBeInTheDocument();
    expect(host.held.map((c) => c.args.password)).toEqual(['next']);
    await host.finishNext();
    expect(saved().map((c) => c.password)).toEqual(['next', 'next']);
    expect(host.file().password).toBe('next');
    expect(host.file().content).toContain('<p>typed</p>');
    expect(dots()).toBe(0);
  });

  it('an idle lock during the change of password saves under the new password, then locks', async () => {
    window.localStorage.setItem('tolvasse-autolock-time', '1');
    const host = heldHost();
    await start();
    await unlock();
    act(() => fakeEditor.props!.onContentChange('1', '<p>idle</p>', 'idle', true));
    await startChangeOfPassword();
    // The re-seal is still under way when the idle time runs out.
    await act(async () => vi.advanceTimersByTimeAsync(63_000));
    expect(console.log).toHaveBeenCalledWith('🔒 [Auto-Lock] 检测到未保存数据，正在安全落盘...');
    expect(host.held).toHaveLength(1);
    await host.finishNext();
    await host.finishNext();
    expect(locked()).toBe(true);
    expect(saved().map((c) => c.password)).toEqual(['next', 'next']);
    // The space opens with the new password and holds the edit.
    await unlock('next');
    expect(locked()).toBe(false);
    expect(screen.getByRole('button', { name: 'idle' })).toBeInTheDocument();
  });

  it('a save still waiting when the space is locked writes nothing', async () => {
    const host = heldHost();
    await start();
    await unlock();
    act(() => fakeEditor.props!.onContentChange('1', '<p>first</p>', 'first', true));
    ctrlS();
    await settle();
    act(() => fakeEditor.props!.onContentChange('2', '<p>second</p>', 'second', true));
    ctrlS();
    await settle();
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByText('Lock'));
    await settle();
    expect(locked()).toBe(true);
    await host.finishNext();
    expect(saved()).toHaveLength(1);
    expect(host.held).toEqual([]);
  });
});
