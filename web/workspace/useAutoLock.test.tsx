import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, renderHook } from '@testing-library/react';
import { shell, shellModule, resetShell } from '../test/shellDouble';
import { spaceContent } from '../model/space';
import type { AutoLockSnapshot } from '../model/types';
import { useAutoLock } from './useAutoLock';

vi.mock('../webshell', async () => (await import('../test/shellDouble')).shellModule);

const notes = [{ id: '1', title: 'A', content: '<p>a</p>' }];

function setup(snapshot: Partial<AutoLockSnapshot>) {
  const autoLockRef = {
    current: { isLocked: false, min: 1, hasUnsaved: false, vaultPassword: 'pw', vaultPath: '/s.vspace', documents: notes, ...snapshot },
  };
  const forceLock = vi.fn(() => {
    autoLockRef.current = { ...autoLockRef.current, isLocked: true };
  });
  // The session's save, as App hands it in: the open space as it stands, straight to the host.
  const saveSpace = () => {
    const { vaultPassword: password, documents, vaultPath: path } = autoLockRef.current;
    return shellModule.invoke('save_vault', { filename: path, password, content: spaceContent(documents) }).then(() => true);
  };
  renderHook(() => useAutoLock({ autoLockRef, forceLock, saveSpace }));
  return { autoLockRef, forceLock };
}

const advance = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe('useAutoLock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetShell();
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['never (0)', 0],
    ['not a number', Number.NaN],
  ])('%s never locks', async (_name, min) => {
    const { forceLock } = setup({ min });
    await advance(3_600_000);
    expect(forceLock).not.toHaveBeenCalled();
  });

  it('locks 60 to 62 s after the last activity, writing nothing when nothing is unsaved', async () => {
    const { forceLock } = setup({ min: 1 });
    await advance(10_000);
    fireEvent.keyDown(window, { key: 'a' });
    await advance(59_999);
    expect(forceLock).not.toHaveBeenCalled();
    await advance(2_001);
    expect(forceLock).toHaveBeenCalledTimes(1);
    expect(shell.callsOf('save_vault')).toEqual([]);
  });

  it('counts mouse movement at most once a second', async () => {
    const { forceLock } = setup({ min: 1 });
    // Moves every half second for 50 s keep the space open; the lock follows the last counted one.
    for (let t = 0; t < 50_000; t += 500) {
      fireEvent.mouseMove(window);
      await advance(500);
    }
    expect(forceLock).not.toHaveBeenCalled();
    await advance(58_000);
    expect(forceLock).not.toHaveBeenCalled();
    await advance(4_000);
    expect(forceLock).toHaveBeenCalledTimes(1);
  });

  it('writes unsaved notes under the space password to the space path, then locks', async () => {
    const { forceLock } = setup({ min: 1, hasUnsaved: true });
    await advance(62_000);
    expect(shell.callsOf('save_vault')).toEqual([{ filename: '/s.vspace', password: 'pw', content: JSON.stringify(notes) }]);
    expect(forceLock).toHaveBeenCalledTimes(1);
  });

  it('a failing save keeps the space open, tells the user once and retries a full period after the dialog', async () => {
    shell.commands.save_vault = () => {
      throw 'Failed to save vault: No space left on device (os error 28)';
    };
    let closeDialog!: () => void;
    shellModule.message.mockImplementation(() => new Promise<void>((res) => (closeDialog = res)));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { forceLock } = setup({ min: 1, hasUnsaved: true });
    await advance(62_000);
    expect(shellModule.message).toHaveBeenCalledTimes(1);
    expect(shellModule.message).toHaveBeenCalledWith(
      expect.stringContaining('Critical Error: Failed to auto-save'),
      { title: 'Tolvasse - Auto-Save Failed', kind: 'error' },
    );
    await advance(120_000);
    expect(shellModule.message).toHaveBeenCalledTimes(1);
    closeDialog();
    await advance(58_000);
    expect(shell.callsOf('save_vault')).toHaveLength(1);
    await advance(4_000);
    expect(shell.callsOf('save_vault')).toHaveLength(2);
    expect(forceLock).not.toHaveBeenCalled();
    vi.mocked(console.error).mockRestore();
  });

  it('with the failure dialog left open the checks stay quiet until the push has passed', async () => {
    let saves = 0;
    shell.commands.save_vault = () => {
      saves += 1;
      if (saves === 1) throw 'disk full';
      return true;
    };
    shellModule.message.mockImplementation(() => new Promise<void>(() => undefined));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { forceLock } = setup({ min: 1, hasUnsaved: true });
    await advance(62_000);
    expect(saves).toBe(1);
    await advance(9_999_999 + 55_000);
    expect(saves).toBe(1);
    await advance(6_000);
    expect(saves).toBe(2);
    expect(forceLock).toHaveBeenCalledTimes(1);
    vi.mocked(console.error).mockRestore();
  });

  it('does nothing while locked', async () => {
    const { forceLock } = setup({ min: 1, isLocked: true, hasUnsaved: true });
    await advance(300_000);
    expect(forceLock).not.toHaveBeenCalled();
    expect(shell.callsOf('save_vault')).toEqual([]);
  });
});
