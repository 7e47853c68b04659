// The lockout after repeated failed attempts, shared by the lock screen and the reveal dialog
// (each with its own counter): from the third failure on, input is refused for a growing time.
import { useCallback, useEffect, useRef, useState } from 'react';

/** The lockout that the n-th failure takes, in ms (0: none). */
export function lockoutDuration(n: number): number {
  if (n >= 10) return 300_000;
  if (n >= 5) return 60_000;
  if (n >= 3) return 30_000;
  return 0;
}

export interface LockoutState {
  failedAttempts: number;
  lockoutUntil: number | null;
}

/** One counted failure: the count grows by one; a lockout, when taken, replaces any earlier one. */
export function failedAttemptLockout(state: LockoutState, now: number): LockoutState {
  const n = state.failedAttempts + 1;
  const length = lockoutDuration(n);
  return { failedAttempts: n, lockoutUntil: length > 0 ? now + length : state.lockoutUntil };
}

/**
 * The counter and its countdown for one owner. The count lives as long as the owner stays
 * mounted; `secondsLeft` is refreshed every 1000 ms (whole seconds, rounded up).
 */
export function useFailedAttemptLockout() {
  const [state, setState] = useState<LockoutState>({ failedAttempts: 0, lockoutUntil: null });
  const [secondsLeft, setSecondsLeft] = useState(0);
  const stateRef = useRef(state);

  const registerFailure = useCallback(() => {
    const next = failedAttemptLockout(stateRef.current, Date.now());
    stateRef.current = next;
    setState(next);
  }, []);

  const { lockoutUntil } = state;
  useEffect(() => {
    if (lockoutUntil === null) return undefined;
    const timer = window.setInterval(() => {
      const left = Math.ceil((lockoutUntil - Date.now()) / 1000);
      if (left <= 0) {
        window.clearInterval(timer);
        const next = { ...stateRef.current, lockoutUntil: null };
        stateRef.current = next;
        setState(next);
        setSecondsLeft(0);
      } else {
        setSecondsLeft(left);
      }
    }, 1000);
    return () => window.clearInterval(timer);
  }, [lockoutUntil]);

  /** True while a lockout time is set and not yet reached. */
  const isLockedOut = useCallback(() => {
    const until = stateRef.current.lockoutUntil;
    return until !== null && Date.now() < until;
  }, []);

  return {
    failedAttempts: state.failedAttempts,
    lockoutUntil,
    secondsLeft,
    registerFailure,
    isLockedOut,
  };
}
