// Whether a provider key is stored, read once when the workspace opens, and its save and removal.
import { useCallback, useState } from 'react';
import type { OpenAiKeyStatus, RealtimeApi } from './realtime_api';

export function useProviderKey(api: RealtimeApi) {
  const [configured, setConfigured] = useState(false);
  const [loading, setLoading] = useState(true);
  const apply = (status: OpenAiKeyStatus | null | undefined) => setConfigured(status?.configured === true);

  /** Reads the stored state; a failure is the caller's to show. */
  const load = useCallback(async () => {
    try {
      apply(await api.keyStatus());
    } finally {
      setLoading(false);
    }
  }, [api]);
  const save = useCallback(async (key: string) => apply(await api.saveKey(key)), [api]);
  const remove = useCallback(async () => apply(await api.deleteKey()), [api]);

  return { configured, loading, load, save, remove };
}
