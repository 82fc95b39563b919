// Shape checks for what the native side sends on events, so a payload of the wrong shape is
// ignored instead of reaching the screens.
import type { AudioDeviceInventory, AudioEndpoint, AuthSnapshot, UpdateProgress, UpdateSnapshot } from './types';

const PHASES = new Set(['bootstrapping', 'authenticated', 'authorizing', 'error', 'signedOut']);

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isTextOrNull = (value: unknown) => value === null || typeof value === 'string';
const isCountOrNull = (value: unknown) => value === null || (Number.isInteger(value) && (value as number) >= 0);

export function isAuthSnapshot(value: unknown): value is AuthSnapshot {
  return isRecord(value) && typeof value.phase === 'string' && PHASES.has(value.phase)
    && (value.profile === null || isRecord(value.profile)) && isTextOrNull(value.message);
}

export function isUpdateSnapshot(value: unknown): value is UpdateSnapshot {
  return isRecord(value) && typeof value.available === 'boolean' && typeof value.currentVersion === 'string'
    && isTextOrNull(value.version) && isTextOrNull(value.notes);
}

export function isUpdateProgress(value: unknown): value is UpdateProgress {
  return isRecord(value) && isCountOrNull(value.downloadedBytes) && value.downloadedBytes !== null
    && isCountOrNull(value.totalBytes) && isCountOrNull(value.percent);
}

function isEndpoint(value: unknown): value is AudioEndpoint {
  return isRecord(value) && typeof value.id === 'string' && typeof value.name === 'string'
    && typeof value.isDefault === 'boolean' && isTextOrNull(value.monitoredOutputId)
    && typeof value.excludesCurrentProcessAudio === 'boolean';
}

export function isAudioDeviceInventory(value: unknown): value is AudioDeviceInventory {
  return isRecord(value) && [value.inputs, value.outputs, value.systemSources]
    .every((list) => Array.isArray(list) && list.every(isEndpoint));
}
