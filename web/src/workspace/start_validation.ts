// Whether a live session may start with these settings and devices, checked before anything is
// sent, and the rule that keeps translated speech out of the system-audio capture.
import type { AudioDeviceInventory, AudioEndpoint } from '../bridge/types';
import type { AppCopy } from '../i18n/app_en';
import { format } from '../i18n/format';
import { resolveDevice, type ChannelSettings, type RealtimeChannel, type WorkspaceSettings } from '../workspace_settings';

export type StartValidationCode =
  | 'api_key_required' | 'channel_required' | 'microphone_unavailable' | 'system_unavailable' | 'source_unavailable'
  | 'output_unavailable' | 'selected_output_unavailable' | 'language_required' | 'feedback';

export interface FeedbackConflict {
  outputChannel: RealtimeChannel;
  source: AudioEndpoint;
  output: AudioEndpoint;
}

export interface StartValidation {
  valid: boolean;
  code: StartValidationCode | null;
  channel: RealtimeChannel | null;
  feedbackRisk: boolean;
  feedbackConflict: FeedbackConflict | null;
}

const CHANNELS: readonly RealtimeChannel[] = ['microphone', 'system'];
const VALID: StartValidation = { valid: true, code: null, channel: null, feedbackRisk: false, feedbackConflict: null };
const fail = (code: StartValidationCode, channel: RealtimeChannel | null = null): StartValidation =>
  ({ valid: false, code, channel, feedbackRisk: false, feedbackConflict: null });

/** A loopback source of this kind never hears the application's own playback. */
const PROCESS_LOOPBACK_ID = 'windows-process-loopback';

const sourcesOf = (inventory: AudioDeviceInventory, channel: RealtimeChannel) =>
  channel === 'microphone' ? inventory.inputs : inventory.systemSources;

const playsTranslation = (settings: ChannelSettings) => settings.mode === 'translate' && settings.playbackEnabled;

function channelProblem(channel: RealtimeChannel, settings: ChannelSettings, inventory: AudioDeviceInventory): StartValidationCode | null {
  const sources = sourcesOf(inventory, channel);
  if (!sources.length) return channel === 'microphone' ? 'microphone_unavailable' : 'system_unavailable';
  if (settings.inputDeviceId !== null && !sources.some((d) => d.id === settings.inputDeviceId)) return 'source_unavailable';
  if (playsTranslation(settings)) {
    if (!inventory.outputs.length) return 'output_unavailable';
    if (settings.outputDeviceId !== null && !inventory.outputs.some((d) => d.id === settings.outputDeviceId)) return 'selected_output_unavailable';
  }
  if (settings.mode === 'translate' && settings.targetLanguage.trim() === '') return 'language_required';
  return null;
}

export function findFeedbackConflict(settings: WorkspaceSettings, inventory: AudioDeviceInventory): FeedbackConflict | null {
  if (!settings.system.enabled) return null;
  const source = resolveDevice(inventory.systemSources, settings.system.inputDeviceId);
  if (!source || source.excludesCurrentProcessAudio || source.id === PROCESS_LOOPBACK_ID) return null;
  const monitored = source.monitoredOutputId ?? source.id;
  for (const channel of ['system', 'microphone'] as const) {
    const channelSettings = settings[channel];
    if (!channelSettings.enabled || !playsTranslation(channelSettings)) continue;
    const output = resolveDevice(inventory.outputs, channelSettings.outputDeviceId);
    if (output && output.id === monitored) return { outputChannel: channel, source, output };
  }
  return null;
}

export function validateStart(settings: WorkspaceSettings, inventory: AudioDeviceInventory, keyConfigured: boolean): StartValidation {
  if (!keyConfigured) return fail('api_key_required');
  if (!CHANNELS.some((c) => settings[c].enabled)) return fail('channel_required');
  for (const channel of CHANNELS) {
    if (!settings[channel].enabled) continue;
    const problem = channelProblem(channel, settings[channel], inventory);
    if (problem) return fail(problem, channel);
  }
  const conflict = findFeedbackConflict(settings, inventory);
  if (conflict) return { valid: false, code: 'feedback', channel: 'system', feedbackRisk: true, feedbackConflict: conflict };
  return VALID;
}

type ValidationCopy = AppCopy['validation'];

export function feedbackMessage(conflict: FeedbackConflict, copy: ValidationCopy): string {
  const route = conflict.outputChannel === 'microphone' ? copy.feedbackMicrophone : copy.feedbackSystem;
  return format(copy.feedback, { route, output: conflict.output.name });
}

const MESSAGE_KEYS: Record<Exclude<StartValidationCode, 'feedback'>, keyof ValidationCopy> = {
  api_key_required: 'apiKeyRequired',
  channel_required: 'channelRequired',
  microphone_unavailable: 'microphoneUnavailable',
  system_unavailable: 'systemUnavailable',
  source_unavailable: 'sourceUnavailable',
  output_unavailable: 'outputUnavailable',
  selected_output_unavailable: 'selectedOutputUnavailable',
  language_required: 'languageRequired',
};

export function startValidationMessage(validation: StartValidation, copy: ValidationCopy): string {
  if (validation.code === null) return '';
  if (validation.code === 'feedback') return validation.feedbackConflict ? feedbackMessage(validation.feedbackConflict, copy) : '';
  return copy[MESSAGE_KEYS[validation.code]];
}
