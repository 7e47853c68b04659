// State whose latest value can be read at once, between a change and the render that shows it.
// Handlers that await dialogs or host commands read here, so they never act on a value that an
// earlier handler has already replaced.
import { useCallback, useRef, useState } from 'react';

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
