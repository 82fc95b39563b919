// Starting and stopping the live session, and switching a running channel's playback: each guarded
// against a second press while it runs, each failure shown as one text.
import { useMemo, type Dispatch } from 'react';
import type { AudioDeviceInventory } from '../bridge/types';
import {
  resolveDeviceId, type ChannelSettings, type RealtimeChannel, type WorkspaceSettings,
} from '../workspace_settings';
import type { RealtimeApi, RealtimeStartRequest } from './realtime_api';
import type { WorkspaceSessionAction } from './session_state';
import { validateStart } from './start_validation';
import { useEvent } from './use_event';
import { usePending } from './use_pending';

export const CHANNELS: readonly RealtimeChannel[] = ['microphone', 'system'];

export function buildStartRequest(channel: RealtimeChannel, settings: ChannelSettings, devices: AudioDeviceInventory): RealtimeStartRequest {
  const translate = settings.mode === 'translate';
  const sources = channel === 'microphone' ? devices.inputs : devices.systemSources;
  return {
    channel,
    mode: settings.mode,
    playbackEnabled: translate && settings.playbackEnabled,
    playbackVolumeDb: settings.playbackVolumeDb,
    inputDeviceId: resolveDeviceId(sources, settings.inputDeviceId),
    outputDeviceId: translate ? resolveDeviceId(devices.outputs, settings.outputDeviceId) : null,
    targetLanguage: translate ? settings.targetLanguage : null,
  };
}

export interface SessionActionInputs {
  api: RealtimeApi;
  settings: WorkspaceSettings;
  devices: AudioDeviceInventory;
  keyConfigured: boolean;
  activeFlags: Record<RealtimeChannel, boolean>;
  dispatch: Dispatch<WorkspaceSessionAction>;
  commitSettings: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  setError: (text: string | null) => void;
  failureText: (failure: unknown) => string;
}

export function useSessionActions(inputs: SessionActionInputs) {
  const { pending, isBusy, run } = usePending<'action' | RealtimeChannel>();
  const { api, dispatch, commitSettings, setError, failureText } = inputs;

  const start = useEvent(async () => {
    const { settings, devices, keyConfigured } = inputs;
    if (isBusy('action') || !validateStart(settings, devices, keyConfigured).valid) return;
    const channels = CHANNELS.filter((c) => settings[c].enabled);
    await run('action', async () => {
      setError(null);
      for (const channel of channels) dispatch({ type: 'starting', channel });
      try {
        await Promise.all(channels.map((channel) => api.start(buildStartRequest(channel, settings[channel], devices))));
      } catch (failure) {
        await api.stopAll().catch(() => {});
        const text = failureText(failure);
        setError(text);
        for (const channel of channels) dispatch({ type: 'event', event: { channel, kind: 'error', status: 'error', message: text } });
      }
    });
  });

  const stop = useEvent(async () => {
    const channels = CHANNELS.filter((c) => inputs.activeFlags[c]);
    await run('action', async () => {
      setError(null);
      for (const channel of channels) dispatch({ type: 'stopping', channel });
      try {
        await api.stopAll();
        for (const channel of channels) dispatch({ type: 'event', event: { channel, kind: 'status', status: 'idle' } });
      } catch (failure) {
        setError(failureText(failure));
      }
    });
  });

  const changePlayback = useEvent(async (channel: RealtimeChannel, enabled: boolean) => {
    if (isBusy('action', channel)) return;
    if (!inputs.activeFlags[channel]) {
      commitSettings(channel, { playbackEnabled: enabled });
      setError(null);
      return;
    }
    await run(channel, async () => {
      setError(null);
      try {
        await api.setPlaybackEnabled(channel, enabled);
        commitSettings(channel, { playbackEnabled: enabled });
      } catch (failure) {
        setError(failureText(failure));
      }
    });
  });

  const playbackPending = useMemo(() => ({ microphone: pending.has('microphone'), system: pending.has('system') }), [pending]);
  return { actionPending: pending.has('action'), playbackPending, isBusy, start, stop, changePlayback };
}
