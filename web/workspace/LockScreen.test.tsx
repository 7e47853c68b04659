import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { failedAttemptLockout, lockoutDuration } from './failedAttemptLockout';
import { LockScreen } from './LockScreen';
import type { UnlockResult } from '../model/types';

describe('failedAttemptLockout', () => {
  it.each([
    [1, 0], [2, 0], [3, 30_000], [4, 30_000], [5, 60_000], [9, 60_000], [10, 300_000], [25, 300_000],
  ])('failure %i locks for %i ms', (n, ms) => {
    expect(lockoutDuration(n)).toBe(ms);
  });

  it('a failure without a lockout keeps the earlier lockout time; one with a lockout replaces it', () => {
    expect(failedAttemptLockout({ failedAttempts: 1, lockoutUntil: 500 }, 1000)).toEqual({ failedAttempts: 2, lockoutUntil: 500 });
    expect(failedAttemptLockout({ failedAttempts: 3, lockoutUntil: 500 }, 1000)).toEqual({ failedAttempts: 4, lockoutUntil: 31_000 });
  });
});

const WRONG: UnlockResult = { success: false, error: 'Invalid password or corrupted space.' };

function renderLock(props: Partial<Parameters<typeof LockScreen>[0]> = {}) {
  const onUnlock = vi.fn<(password: string) => Promise<UnlockResult>>(async () => WRONG);
  const onCreate = vi.fn<(password: string) => Promise<UnlockResult>>(async () => ({ success: false }));
  const all = { onUnlock, onCreate, isVaultExists: true, error: '', ...props };
  const view = render(<LockScreen {...all} />);
  const field = screen.getByPlaceholderText('Space password...') as HTMLInputElement;
  const type = (value: string) => fireEvent.change(field, { target: { value } });
  const submit = async () => {
    await act(async () => {
      fireEvent.submit(field.form!);
    });
  };
  return { ...all, onUnlock, onCreate, view, field, type, submit, rerender: (p: Partial<typeof all>) => view.rerender(<LockScreen {...all} {...p} />) };
}

const lockoutText = () => screen.queryByText(/Too many attempts/)?.textContent ?? null;
const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
};

describe('LockScreen', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('counts down from 29 after the third failure and shows the error again when it ends', async () => {
    const s = renderLock({ error: 'Invalid password or corrupted space.' });
    s.type('wrong');
    await s.submit();
    await s.submit();
    expect(s.field).toBeEnabled();
    await s.submit();
    expect(s.onUnlock).toHaveBeenCalledTimes(3);
    expect(s.field).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeDisabled();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(lockoutText()).toBeNull();
    await advance(1000);
    expect(lockoutText()).toBe('Too many attempts. Retry in 29s.');
    await advance(28_000);
    expect(lockoutText()).toBe('Too many attempts. Retry in 1s.');
    await s.submit();
    expect(s.onUnlock).toHaveBeenCalledTimes(3);
    await advance(1000);
    expect(lockoutText()).toBeNull();
    expect(s.field).toBeEnabled();
    expect(screen.getByRole('alert')).toHaveTextContent('Invalid password or corrupted space.');
  });

  it('rounds the seconds left up', async () => {
    const s = renderLock();
    s.type('x');
    await s.submit();
    await s.submit();
    await s.submit();
    // The clock moves on half a second without a tick: 28.5 s are left at the first tick.
    vi.setSystemTime(Date.now() + 500);
    await advance(1000);
    expect(lockoutText()).toBe('Too many attempts. Retry in 29s.');
    await advance(28_000);
    expect(lockoutText()).toBe('Too many attempts. Retry in 1s.');
    await advance(1000);
    expect(lockoutText()).toBeNull();
  });

  it.each([
    [4, 30],
    [5, 60],
    [9, 60],
    [10, 300],
  ])('failure %i locks for %i s', async (n, seconds) => {
    const s = renderLock();
    s.type('x');
    for (let i = 1; i < n; i += 1) {
      await s.submit();
      await advance(300_000);
    }
    await s.submit();
    expect(s.onUnlock).toHaveBeenCalledTimes(n);
    await advance(1000);
    expect(lockoutText()).toBe(`Too many attempts. Retry in ${seconds - 1}s.`);
  });

  it('a newer-version failure raises the notice for good and is not counted', async () => {
    const s = renderLock();
    s.type('x');
    await s.submit();
    await s.submit();
    s.onUnlock.mockResolvedValueOnce({ success: false, error: 'ERROR_NEWER_VERSION: v2' });
    await s.submit();
    expect(screen.getByText('Created by a newer app version. Please update.')).toBeInTheDocument();
    expect(s.field).toBeDisabled();
    s.rerender({ isVaultExists: true, error: 'other' });
    await advance(1000);
    expect(lockoutText()).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeDisabled();
  });

  it('ignores blank passwords and passes others untrimmed, never clearing the field', async () => {
    const s = renderLock();
    s.type('   ');
    await s.submit();
    expect(s.onUnlock).not.toHaveBeenCalled();
    s.type('  pass word ');
    await s.submit();
    expect(s.onUnlock).toHaveBeenCalledWith('  pass word ');
    expect(s.field.value).toBe('  pass word ');
  });

  it('create mode: a mismatch is shown and never counted; failed creates are', async () => {
    const s = renderLock({ isVaultExists: false });
    expect(screen.getByText('Create Space', { selector: 'p' }).textContent).toBe(' Create Space');
    const confirmField = screen.getByPlaceholderText('Confirm password...');
    s.type('abc');
    fireEvent.change(confirmField, { target: { value: 'abd' } });
    for (let i = 0; i < 4; i += 1) await s.submit();
    expect(screen.getByRole('alert')).toHaveTextContent('Passwords do not match.');
    expect(s.onCreate).not.toHaveBeenCalled();
    s.type(' ');
    await s.submit();
    expect(screen.queryByRole('alert')).toBeNull();

    s.type('abc');
    fireEvent.change(confirmField, { target: { value: 'abc' } });
    for (let i = 0; i < 3; i += 1) await s.submit();
    expect(s.onCreate).toHaveBeenCalledTimes(3);
    expect(s.field).toBeDisabled();
    expect(confirmField).toBeEnabled();
    fireEvent.submit(confirmField.closest('form')!);
    expect(s.onCreate).toHaveBeenCalledTimes(3);
  });

  it('takes one attempt at a time', async () => {
    let finish!: (r: UnlockResult) => void;
    const s = renderLock();
    s.onUnlock.mockImplementation(() => new Promise((res) => (finish = res)));
    s.type('x');
    await s.submit();
    await s.submit();
    expect(s.onUnlock).toHaveBeenCalledTimes(1);
    await act(async () => finish(WRONG));
  });
});
