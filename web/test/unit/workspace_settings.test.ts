import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AudioEndpoint } from '../../src/bridge/types';
import {
  WORKSPACE_SETTINGS_KEY, defaultWorkspaceSettings, loadWorkspaceSettings, normalizeVolumeDb, normalizeWorkspaceSettings,
  resolveDevice, resolveDeviceId, saveWorkspaceSettings, targetLanguageOptions,
} from '../../src/workspace_settings';

afterEach(() => { localStorage.clear(); });

const mic = (fields: Record<string, unknown>) => normalizeWorkspaceSettings({ microphone: fields }).microphone;

describe('normalizeWorkspaceSettings', () => {
  it.each([
    [-30.4, -24], [11.6, 12], [7.5, 8], [-2.5, -2], [12.4, 12], ['5', 0], [1e309, 0], [Number.NaN, 0], [null, 0],
  ])('volume %s gives %s', (value, expected) => {
    expect(mic({ playbackVolumeDb: value }).playbackVolumeDb).toBe(expected);
    expect(normalizeVolumeDb(value)).toBe(expected);
  });

  it.each([
    ['', null], ['x'.repeat(2049), null], ['x'.repeat(2048), 'x'.repeat(2048)], ['  alsa:hw:0', '  alsa:hw:0'], [7, null],
  ])('device id %j gives %j', (value, expected) => {
    expect(mic({ inputDeviceId: value, outputDeviceId: value })).toMatchObject({ inputDeviceId: expected, outputDeviceId: expected });
  });

  it.each([
    ['pt-BR', 'pt-BR'], ['xx', 'xx'], ['yue', 'yue'], ['pt-br', 'en'], ['PT', 'en'], ['english', 'en'], ['', 'en'], [3, 'en'],
  ])('target language %j gives %j', (value, expected) => {
    expect(mic({ targetLanguage: value }).targetLanguage).toBe(expected);
  });

  it.each([[[]], [null], [7], ['text']])('gives the defaults for %j', (value) => {
    expect(normalizeWorkspaceSettings(value)).toEqual(defaultWorkspaceSettings());
  });

  it('keeps booleans and exact modes only, per channel against its own defaults', () => {
    const out = normalizeWorkspaceSettings({
      microphone: { enabled: false, mode: 'Transcribe', playbackEnabled: 'no' },
      system: { enabled: true, mode: 'transcribe' },
      extra: 1,
    });
    expect(out.microphone).toMatchObject({ enabled: false, mode: 'translate', playbackEnabled: true });
    expect(out.system).toMatchObject({ enabled: true, mode: 'transcribe', targetLanguage: 'ru' });
    expect(Object.keys(out)).toEqual(['microphone', 'system']);
  });
});

describe('stored settings', () => {
  it('a record holding only a microphone volume loads clamped and writes all fourteen fields back', () => {
    localStorage.setItem(WORKSPACE_SETTINGS_KEY, '{"microphone":{"playbackVolumeDb":-30.4}}');
    const loaded = loadWorkspaceSettings();
    expect(loaded).toEqual({ ...defaultWorkspaceSettings(), microphone: { ...defaultWorkspaceSettings().microphone, playbackVolumeDb: -24 } });
    expect(saveWorkspaceSettings(loaded)).toBe(true);
    expect(localStorage.getItem(WORKSPACE_SETTINGS_KEY)).toBe(
      '{"microphone":{"enabled":true,"mode":"translate","playbackEnabled":true,"playbackVolumeDb":-24,"inputDeviceId":null,"outputDeviceId":null,"targetLanguage":"en"},'
      + '"system":{"enabled":false,"mode":"translate","playbackEnabled":true,"playbackVolumeDb":0,"inputDeviceId":null,"outputDeviceId":null,"targetLanguage":"ru"}}');
  });

  it.each([['corrupt JSON', '{"microphone":'], ['JSON null', 'null'], ['a list', '[1,2]'], ['empty', '']])(
    'a stored %s loads as the defaults and leaves the other keys alone', (_name, text) => {
      localStorage.setItem('kelvara-tolkaro:locale', 'fr');
      localStorage.setItem(WORKSPACE_SETTINGS_KEY, text);
      expect(loadWorkspaceSettings()).toEqual(defaultWorkspaceSettings());
      saveWorkspaceSettings(loadWorkspaceSettings());
      expect(localStorage.getItem('kelvara-tolkaro:locale')).toBe('fr');
      expect(JSON.parse(localStorage.getItem(WORKSPACE_SETTINGS_KEY)!)).toEqual(defaultWorkspaceSettings());
    });

  it('storage that throws on access gives the defaults and a failed write', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => { throw new DOMException('denied', 'SecurityError'); });
    expect(loadWorkspaceSettings()).toEqual(defaultWorkspaceSettings());
    expect(saveWorkspaceSettings(defaultWorkspaceSettings())).toBe(false);
    vi.restoreAllMocks();
  });

  it('a full quota makes the write report false without throwing', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full', 'QuotaExceededError'); });
    expect(saveWorkspaceSettings(defaultWorkspaceSettings())).toBe(false);
  });
});

describe('resolveDevice', () => {
  const device = (id: string, isDefault = false): AudioEndpoint =>
    ({ id, name: id, isDefault, monitoredOutputId: null, excludesCurrentProcessAudio: false });
  const listed = [device('a'), device('b', true), device('c')];
  it.each([
    ['a chosen id that is listed', listed, 'c', 'c'],
    ['a chosen id that is missing, even with a default present', listed, 'gone', null],
    ['no id: the default', listed, null, 'b'],
    ['an empty id: the default', listed, '', 'b'],
    ['no id and nothing flagged: the first entry', [device('x'), device('y')], undefined, 'x'],
    ['an empty list', [], null, null],
  ])('%s', (_name, devices, id, expected) => {
    expect(resolveDevice(devices, id)?.id ?? null).toBe(expected);
    expect(resolveDeviceId(devices, id)).toBe(expected);
  });
});

describe('targetLanguageOptions', () => {
  it('labels the twenty languages in the interface language, and caches the list', () => {
    const ru = targetLanguageOptions('ru');
    expect(ru.map((o) => o.value)).toEqual(['en', 'ru', 'es', 'de', 'fr', 'it', 'pt', 'pl', 'uk', 'tr', 'ar', 'hi', 'zh', 'ja', 'ko', 'nl', 'sv', 'cs', 'el', 'he']);
    const names = new Intl.DisplayNames(['ru', 'en'], { type: 'language' });
    expect(ru.find((o) => o.value === 'de')!.label).toBe(names.of('de'));
    expect(ru.find((o) => o.value === 'de')!.label).not.toBe('German');
    expect(targetLanguageOptions('ru')).toBe(ru);
  });

  it.each(['fr', 'ar', 'ka'])('gives %s labels from the engine', (locale) => {
    const names = new Intl.DisplayNames([locale, 'en'], { type: 'language' });
    expect(targetLanguageOptions(locale).map((o) => o.label)).toEqual(targetLanguageOptions('en').map((o) => names.of(o.value)));
  });

  it('falls back to the English names when no formatter can be made', () => {
    vi.spyOn(Intl, 'DisplayNames').mockImplementation(() => { throw new RangeError('no data'); });
    expect(targetLanguageOptions('zz-test').slice(0, 3).map((o) => o.label)).toEqual(['English', 'Russian', 'Spanish']);
  });
});
