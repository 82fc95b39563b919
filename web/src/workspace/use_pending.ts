// Flags for work under way, one per key. The check happens before any await, so a double press
// never starts the work twice; the screens render from the same flags.
import { useState, useSyncExternalStore } from 'react';

interface PendingFlags<K extends string> {
  read: () => ReadonlySet<K>;
  subscribe: (listener: () => void) => () => void;
  isBusy: (...keys: K[]) => boolean;
  run: (key: K, work: () => Promise<void>) => Promise<boolean>;
}

/** The one owner of the flags: the set is replaced, never changed, so a render reads a steady value. */
function pendingFlags<K extends string>(): PendingFlags<K> {
  let busy: ReadonlySet<K> = new Set();
  const listeners = new Set<() => void>();
  const replace = (next: ReadonlySet<K>) => {
    busy = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    read: () => busy,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
    isBusy: (...keys) => keys.some((key) => busy.has(key)),
    /** Runs `work` under `key` unless that key is already busy; answers whether it ran. */
    run: async (key, work) => {
      if (busy.has(key)) return false;
      replace(new Set([...busy, key]));
      try {
        await work();
      } finally {
        replace(new Set([...busy].filter((k) => k !== key)));
      }
      return true;
    },
  };
}

export function usePending<K extends string>() {
  const [flags] = useState(pendingFlags<K>);
  const pending = useSyncExternalStore(flags.subscribe, flags.read, flags.read);
  return { pending, isBusy: flags.isBusy, run: flags.run };
}
