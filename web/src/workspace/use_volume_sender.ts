// Sends a running channel's playback volume at most once per delay, with the newest value, while
// a slider is dragged. Pending sends are dropped when the workspace closes.
import { useCallback, useEffect, useRef } from 'react';
import type { RealtimeChannel } from '../workspace_settings';

export const VOLUME_SEND_DELAY_MS = 75;

type Timers = Record<RealtimeChannel, ReturnType<typeof setTimeout> | null>;

export function useVolumeSender(send: (channel: RealtimeChannel, volumeDb: number) => void, isActive: (channel: RealtimeChannel) => boolean) {
  const newest = useRef<Record<RealtimeChannel, number>>({ microphone: 0, system: 0 });
  const timers = useRef<Timers>({ microphone: null, system: null });

  useEffect(() => () => {
    for (const channel of Object.keys(timers.current) as RealtimeChannel[]) {
      const timer = timers.current[channel];
      if (timer !== null) clearTimeout(timer);
      timers.current[channel] = null;
    }
  }, []);

  return useCallback((channel: RealtimeChannel, volumeDb: number) => {
    newest.current[channel] = volumeDb;
    if (!isActive(channel) || timers.current[channel] !== null) return;
    timers.current[channel] = setTimeout(() => {
      timers.current[channel] = null;
      if (isActive(channel)) send(channel, newest.current[channel]);
    }, VOLUME_SEND_DELAY_MS);
  }, [send, isActive]);
}
