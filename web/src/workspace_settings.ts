// What the user chose for each channel of a live session, kept in the web view's local storage and
// normalised on every read and write, so a damaged stored value can never reach the screens.
import type { AudioEndpoint } from './bridge/types';

export type RealtimeChannel = 'microphone' | 'system';
export type RealtimeMode = 'transcribe' | 'translate';

export interface ChannelSettings {
  enabled: boolean;
  mode: RealtimeMode;
  playbackEnabled: boolean;
  playbackVolumeDb: number;
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  targetLanguage: string;
}

export interface WorkspaceSettings {
  microphone: ChannelSettings;
  system: ChannelSettings;
}

export const WORKSPACE_SETTINGS_KEY = 'kelvara-tolkaro:workspace-settings:v3';
export const MIN_VOLUME_DB = -24;
export const MAX_VOLUME_DB = 12;
const MAX_DEVICE_ID = 2048;
const LANGUAGE = /^[a-z]{2,3}(?:-[A-Z]{2})?$/;

const CHANNEL_DEFAULTS: Record<RealtimeChannel, ChannelSettings> = {
  microphone: {
    enabled: true, mode: 'translate', playbackEnabled: true, playbackVolumeDb: 0,
    inputDeviceId: null, outputDeviceId: null, targetLanguage: 'en',
  },
  system: {
    enabled: false, mode: 'translate', playbackEnabled: true, playbackVolumeDb: 0,
    inputDeviceId: null, outputDeviceId: null, targetLanguage: 'ru',
  },
};

export const defaultWorkspaceSettings = (): WorkspaceSettings => ({
  microphone: { ...CHANNEL_DEFAULTS.microphone },
  system: { ...CHANNEL_DEFAULTS.system },
});

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Clamped, then rounded with halves up (7.5 gives 8, -2.5 gives -2). */
export function normalizeVolumeDb(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.round(Math.min(MAX_VOLUME_DB, Math.max(MIN_VOLUME_DB, value)));
}

const deviceId = (value: unknown): string | null =>
  typeof value === 'string' && value.length >= 1 && value.length <= MAX_DEVICE_ID ? value : null;

function normalizeChannel(value: unknown, defaults: ChannelSettings): ChannelSettings {
  if (!isRecord(value)) return { ...defaults };
  return {
    enabled: typeof value.enabled === 'boolean' ? value.enabled : defaults.enabled,
    mode: value.mode === 'transcribe' || value.mode === 'translate' ? value.mode : defaults.mode,
    playbackEnabled: typeof value.playbackEnabled === 'boolean' ? value.playbackEnabled : defaults.playbackEnabled,
    playbackVolumeDb: normalizeVolumeDb(value.playbackVolumeDb),
    inputDeviceId: deviceId(value.inputDeviceId),
    outputDeviceId: deviceId(value.outputDeviceId),
    targetLanguage: typeof value.targetLanguage === 'string' && LANGUAGE.test(value.targetLanguage)
      ? value.targetLanguage : defaults.targetLanguage,
  };
}

export function normalizeWorkspaceSettings(value: unknown): WorkspaceSettings {
  if (!isRecord(value)) return defaultWorkspaceSettings();
  return {
    microphone: normalizeChannel(value.microphone, CHANNEL_DEFAULTS.microphone),
    system: normalizeChannel(value.system, CHANNEL_DEFAULTS.system),
  };
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function loadWorkspaceSettings(): WorkspaceSettings {
  try {
    const text = storage()?.getItem(WORKSPACE_SETTINGS_KEY);
    if (!text) return defaultWorkspaceSettings();
    return normalizeWorkspaceSettings(JSON.parse(text));
  } catch {
    return defaultWorkspaceSettings();
  }
}

/** False when the record could not be written; callers carry on with it in memory. */
export function saveWorkspaceSettings(settings: WorkspaceSettings): boolean {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(WORKSPACE_SETTINGS_KEY, JSON.stringify(normalizeWorkspaceSettings(settings)));
    return true;
  } catch {
    return false;
  }
}

/** A chosen id matches exactly or not at all: it never falls back to the default device. */
export function resolveDevice(devices: readonly AudioEndpoint[], id?: string | null): AudioEndpoint | null {
  if (typeof id === 'string' && id !== '') return devices.find((device) => device.id === id) ?? null;
  return devices.find((device) => device.isDefault) ?? devices[0] ?? null;
}

export const resolveDeviceId = (devices: readonly AudioEndpoint[], id?: string | null): string | null =>
  resolveDevice(devices, id)?.id ?? null;

export const TARGET_LANGUAGES = [
  ['en', 'English'], ['ru', 'Russian'], ['es', 'Spanish'], ['de', 'German'], ['fr', 'French'], ['it', 'Italian'],
  ['pt', 'Portuguese'], ['pl', 'Polish'], ['uk', 'Ukrainian'], ['tr', 'Turkish'], ['ar', 'Arabic'], ['hi', 'Hindi'],
  ['zh', 'Chinese'], ['ja', 'Japanese'], ['ko', 'Korean'], ['nl', 'Dutch'], ['sv', 'Swedish'], ['cs', 'Czech'],
  ['el', 'Greek'], ['he', 'Hebrew'],
] as const;

export interface LanguageOption { value: string; label: string }

const optionCache = new Map<string, readonly LanguageOption[]>();

function languageNames(locale: string): Intl.DisplayNames | null {
  try {
    return new Intl.DisplayNames([locale, 'en'], { type: 'language' });
  } catch {
    return null;
  }
}

/** Labels in the interface language, English names where the engine has none; cached per locale. */
export function targetLanguageOptions(locale: string): readonly LanguageOption[] {
  const cached = optionCache.get(locale);
  if (cached) return cached;
  const names = languageNames(locale);
  const options = TARGET_LANGUAGES.map(([value, english]) => {
    let label: string | undefined;
    try {
      label = names?.of(value);
    } catch {
      label = undefined;
    }
    return { value, label: label || english };
  });
  optionCache.set(locale, options);
  return options;
}
