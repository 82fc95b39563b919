// Flags for work under way, one per key. The check happens before any await, so a double press
// never starts the work twice; the screens render from the same flags.
import { useCallback, useRef, useState } from 'react';

export function usePending<K extends string>() {
  const busy = useRef(new Set<K>());
  const [shown, setShown] = useState<ReadonlySet<K>>(() => new Set());

  const isBusy = useCallback((...keys: K[]) => keys.some((key) => busy.current.has(key)), []);
  /** Runs `work` under `key` unless that key is already busy; answers whether it ran. */
  const run = useCallback(async (key: K, work: () => Promise<void>): Promise<boolean> => {
    if (busy.current.has(key)) return false;
    busy.current.add(key);
    setShown(new Set(busy.current));
    try {
      await work();
    } finally {
      busy.current.delete(key);
      setShown(new Set(busy.current));
    }
    return true;
  }, []);

  return { pending: shown, isBusy, run };
}
