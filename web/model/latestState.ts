// State whose latest value can be read at once, between a change and the render that shows it.
// Handlers that await dialogs or host commands read here, so they never act on a value that an
// earlier handler has already replaced.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';

export function useLatestState<T>(initial: T | (() => T)): [T, () => T, (next: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const get = useCallback(() => ref.current, []);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, get, set];
}

/**
 * A ref that holds the value of the latest committed render, for callbacks and listeners that
 * outlive the render that made them. It is brought up to date before any event of that render
 * can run.
 */
export function useLatestRef<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
