// The audio device inventory: loaded once when the workspace opens, and again on request.
import { useCallback, useState } from 'react';
import type { AudioDeviceInventory } from '../bridge/types';
import type { RealtimeApi } from './realtime_api';

const EMPTY_INVENTORY: AudioDeviceInventory = { inputs: [], outputs: [], systemSources: [] };

function readInventory(value: unknown): AudioDeviceInventory {
  const record = (value ?? {}) as Partial<AudioDeviceInventory>;
  const list = (items: unknown) => (Array.isArray(items) ? items : []);
  return { inputs: list(record.inputs), outputs: list(record.outputs), systemSources: list(record.systemSources) };
}

export function useDevices(api: RealtimeApi, failureText: (failure: unknown) => string) {
  const [devices, setDevices] = useState<AudioDeviceInventory>(EMPTY_INVENTORY);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setDevices(readInventory(await api.listDevices()));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setLoading(false);
    }
  }, [api, failureText]);

  return { devices, loading, error, refresh };
}
