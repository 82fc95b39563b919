import { describe, expect, it } from 'vitest';
import type { AudioDeviceInventory, AudioEndpoint } from '../../../src/bridge/types';
import { APP_COPY_EN } from '../../../src/i18n/app_en';
import { defaultWorkspaceSettings, type ChannelSettings, type WorkspaceSettings } from '../../../src/workspace_settings';
import { feedbackMessage, findFeedbackConflict, startValidationMessage, validateStart } from '../../../src/workspace/start_validation';

const endpoint = (id: string, extra: Partial<AudioEndpoint> = {}): AudioEndpoint =>
  ({ id, name: `Device ${id}`, isDefault: false, monitoredOutputId: null, excludesCurrentProcessAudio: false, ...extra });

const SPEAKERS = endpoint('speakers', { isDefault: true, name: 'Speakers' });
const HEADSET = endpoint('headset', { name: 'Headset' });
const MONITOR = endpoint('linux-default-monitor:speakers', { isDefault: true, name: 'Default system audio', monitoredOutputId: 'speakers' });

const inventory = (over: Partial<AudioDeviceInventory> = {}): AudioDeviceInventory => ({
  inputs: [endpoint('mic', { isDefault: true })], outputs: [SPEAKERS, HEADSET], systemSources: [MONITOR], ...over,
});

const settings = (mic: Partial<ChannelSettings> = {}, system: Partial<ChannelSettings> = {}): WorkspaceSettings => {
  const base = defaultWorkspaceSettings();
  return { microphone: { ...base.microphone, outputDeviceId: 'headset', ...mic }, system: { ...base.system, ...system } };
};

describe('validateStart: the first failing check decides', () => {
  it.each<[string, WorkspaceSettings, AudioDeviceInventory, boolean, string | null, string | null]>([
    ['no key, no channel: the key comes first', settings({ enabled: false }), inventory(), false, 'api_key_required', null],
    ['no channel enabled', settings({ enabled: false }), inventory(), true, 'channel_required', null],
    ['no inputs, and a missing system source: the microphone first',
      settings({}, { enabled: true, inputDeviceId: 'gone' }), inventory({ inputs: [] }), true, 'microphone_unavailable', 'microphone'],
    ['no system source', settings({ enabled: false }, { enabled: true }), inventory({ systemSources: [] }), true, 'system_unavailable', 'system'],
    ['a chosen input that is gone', settings({ inputDeviceId: 'usb' }), inventory(), true, 'source_unavailable', 'microphone'],
    ['translate with playback and no outputs', settings(), inventory({ outputs: [] }), true, 'output_unavailable', 'microphone'],
    ['translate with playback and a chosen output gone', settings({ outputDeviceId: 'hdmi' }), inventory(), true, 'selected_output_unavailable', 'microphone'],
    ['playback off does not look at the output', settings({ playbackEnabled: false, outputDeviceId: 'hdmi' }), inventory({ outputs: [] }), true, null, null],
    ['a language of spaces', settings({ targetLanguage: '   ' }), inventory(), true, 'language_required', 'microphone'],
    ['the same in transcribe mode passes', settings({ mode: 'transcribe', targetLanguage: '  ', outputDeviceId: 'hdmi' }), inventory({ outputs: [] }), true, null, null],
    ['a feedback loop', settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe' }), inventory(), true, 'feedback', 'system'],
    ['a channel problem is reported before feedback',
      settings({ outputDeviceId: 'speakers', targetLanguage: '' }, { enabled: true, mode: 'transcribe' }), inventory(), true, 'language_required', 'microphone'],
    ['everything in order', settings(), inventory(), true, null, null],
  ])('%s', (_, s, inv, key, code, channel) => {
    const result = validateStart(s, inv, key);
    expect([result.valid, result.code, result.channel, result.feedbackRisk]).toEqual([code === null, code, channel, code === 'feedback']);
    expect(result.feedbackConflict !== null).toBe(code === 'feedback');
  });
});

describe('findFeedbackConflict', () => {
  it.each<[string, WorkspaceSettings, AudioDeviceInventory, string | null]>([
    ['the microphone translating into the monitored output', settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe' }), inventory(), 'microphone'],
    ['the microphone following the default output, which is monitored', settings({ outputDeviceId: null }, { enabled: true, mode: 'transcribe' }), inventory(), 'microphone'],
    ['both translating into it: the system channel comes first',
      settings({ outputDeviceId: 'speakers' }, { enabled: true, outputDeviceId: 'speakers' }), inventory(), 'system'],
    ['the system channel disabled', settings({ outputDeviceId: 'speakers' }), inventory(), null],
    ['the microphone playing elsewhere', settings({ outputDeviceId: 'headset' }, { enabled: true, mode: 'transcribe' }), inventory(), null],
    ['playback off', settings({ outputDeviceId: 'speakers', playbackEnabled: false }, { enabled: true, mode: 'transcribe' }), inventory(), null],
    ['a source that excludes the app', settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe' }),
      inventory({ systemSources: [{ ...MONITOR, excludesCurrentProcessAudio: true }] }), null],
    ['a process loopback source', settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe' }),
      inventory({ systemSources: [{ ...MONITOR, id: 'windows-process-loopback' }] }), null],
    ['no monitored id: only an output with the source\'s own id conflicts', settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe' }),
      inventory({ systemSources: [{ ...MONITOR, monitoredOutputId: null }] }), null],
    ['no monitored id, an output with the source\'s id', settings({ outputDeviceId: 'loop' }, { enabled: true, mode: 'transcribe' }),
      inventory({ systemSources: [endpoint('loop', { isDefault: true })], outputs: [SPEAKERS, endpoint('loop')] }), 'microphone'],
    ['a chosen output that is gone resolves to none', settings({ outputDeviceId: 'hdmi' }, { enabled: true, mode: 'transcribe' }), inventory(), null],
    ['a chosen system source that is gone', settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe', inputDeviceId: 'x' }), inventory(), null],
  ])('%s', (_, s, inv, outputChannel) => {
    expect(findFeedbackConflict(s, inv)?.outputChannel ?? null).toBe(outputChannel);
  });
});

describe('messages', () => {
  const copy = APP_COPY_EN.validation;
  it('the feedback message names the route and the output', () => {
    const conflict = findFeedbackConflict(settings({ outputDeviceId: 'speakers' }, { enabled: true, mode: 'transcribe' }), inventory())!;
    expect(feedbackMessage(conflict, copy)).toBe(
      'Your microphone translation plays into “Speakers”, which is also being captured as system audio. Choose a different translated-audio output to prevent a feedback loop.');
    expect(feedbackMessage({ ...conflict, outputChannel: 'system', output: { ...SPEAKERS, name: 'Out {route}' } }, copy))
      .toMatch(/^System translation plays into “Out \{route\}”/);
  });

  it.each([
    [settings({ enabled: false }), false, 'Add your OpenAI API key in Settings before starting.'],
    [settings({ enabled: false }), true, 'Enable at least one audio channel.'],
    [settings({ targetLanguage: '' }), true, 'Choose a target language for translation.'],
    [settings(), true, ''],
  ])('a code gives its message', (s, key, message) => {
    expect(startValidationMessage(validateStart(s, inventory(), key), copy)).toBe(message);
  });
});
