// The native live-session, device and provider-key commands, and the realtime event stream.
import { invokeCommand, listenEvent } from '../bridge';
import type { AudioDeviceInventory } from '../bridge/types';
import type { RealtimeChannel, RealtimeMode } from '../workspace_settings';
import type { RealtimeEventPayload } from './session_state';

export interface RealtimeStartRequest {
  channel: RealtimeChannel;
  mode: RealtimeMode;
  playbackEnabled: boolean;
  playbackVolumeDb: number;
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  targetLanguage: string | null;
}

export interface OpenAiKeyStatus { configured: boolean }

export const REALTIME_EVENT = 'realtime:event';

export const realtimeApi = {
  listDevices: () => invokeCommand<AudioDeviceInventory>('audio_list_devices'),
  keyStatus: () => invokeCommand<OpenAiKeyStatus>('openai_key_status'),
  saveKey: (apiKey: string) => invokeCommand<OpenAiKeyStatus>('openai_key_save', { apiKey }),
  deleteKey: () => invokeCommand<OpenAiKeyStatus>('openai_key_delete'),
  start: (request: RealtimeStartRequest) => invokeCommand<null>('realtime_start', { request }),
  setPlaybackEnabled: (channel: RealtimeChannel, enabled: boolean) =>
    invokeCommand<null>('realtime_set_playback_enabled', { channel, enabled }),
  setPlaybackVolume: (channel: RealtimeChannel, volumeDb: number) =>
    invokeCommand<null>('realtime_set_playback_volume', { channel, volumeDb }),
  stopAll: () => invokeCommand<null>('realtime_stop_all'),
  onEvent: (handler: (payload: RealtimeEventPayload) => void) =>
    listenEvent<RealtimeEventPayload>(REALTIME_EVENT, (record) => handler(record.payload)),
};

export type RealtimeApi = typeof realtimeApi;
