import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridgeController } from '../../fake_bridge.js';
import { useFakeTimers } from '../../setup';
import type { AudioDeviceInventory, AudioEndpoint } from '../../../src/bridge/types';
import { AppI18nProvider } from '../../../src/i18n';
import { UIProvider } from '../../../src/kit';
import { defaultWorkspaceSettings, WORKSPACE_SETTINGS_KEY, type ChannelSettings, type WorkspaceSettings } from '../../../src/workspace_settings';
import { presentAtOnce } from '../../../src/workspace/session_store';
import { buildStartRequest, Workspace } from '../../../src/workspace/Workspace';

const endpoint = (id: string, extra: Partial<AudioEndpoint> = {}): AudioEndpoint =>
  ({ id, name: `Device ${id}`, isDefault: false, monitoredOutputId: null, excludesCurrentProcessAudio: false, ...extra });
const INVENTORY: AudioDeviceInventory = {
  inputs: [endpoint('usb-mic'), endpoint('built-in', { isDefault: true, name: 'Built-in microphone' })],
  outputs: [endpoint('speakers', { isDefault: true, name: 'Speakers' }), endpoint('headset', { name: 'Headset' })],
  systemSources: [endpoint('linux-default-monitor:speakers', { isDefault: true, name: 'Default system audio', monitoredOutputId: 'speakers' })],
};

const store = (mic: Partial<ChannelSettings> = {}, system: Partial<ChannelSettings> = {}) => {
  const base = defaultWorkspaceSettings();
  const settings: WorkspaceSettings = { microphone: { ...base.microphone, ...mic }, system: { ...base.system, ...system } };
  localStorage.setItem(WORKSPACE_SETTINGS_KEY, JSON.stringify(settings));
};
const stored = (): WorkspaceSettings => JSON.parse(localStorage.getItem(WORKSPACE_SETTINGS_KEY)!);

let fake: FakeBridgeController;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge(window);
  fake.handle('audio_list_devices', () => INVENTORY);
  fake.handle('openai_key_status', () => ({ configured: true }));
  fake.handle('realtime_start', () => null);
  fake.handle('realtime_stop_all', () => null);
  fake.handle('realtime_set_playback_volume', () => null);
  fake.handle('realtime_set_playback_enabled', () => null);
});
afterEach(() => { delete window.__KELVARA__; });

const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd);
const emit = (payload: Record<string, unknown>) => act(() => { fake.emit('realtime:event', payload); });

async function open(props: { onSignOut?: () => void } = {}) {
  const view = render(
    <StrictMode>
      <AppI18nProvider initialLocale="en">
        <UIProvider locale="en" toastPosition="top-right">
          <Workspace user={{ email: 'ada@example.com' }} profileName="Ada" signOutPending={false} signOutError={null}
            onSignOut={props.onSignOut ?? (() => {})} present={presentAtOnce} />
        </UIProvider>
      </AppI18nProvider>
    </StrictMode>,
  );
  const button = () => screen.getByTestId('session-button') as HTMLButtonElement;
  await waitFor(() => expect(fake.listenerCount('realtime:event')).toBe(1));
  return { view, button };
}

describe('request shape', () => {
  it.each<[string, 'microphone' | 'system', Partial<ChannelSettings>, Record<string, unknown>]>([
    ['no chosen input takes the default, which is not the first entry', 'microphone', {},
      { inputDeviceId: 'built-in', outputDeviceId: 'speakers', playbackEnabled: true, targetLanguage: 'en' }],
    ['transcribe sends nulls whatever is stored', 'microphone', { mode: 'transcribe', outputDeviceId: 'headset', targetLanguage: 'de' },
      { outputDeviceId: null, targetLanguage: null, playbackEnabled: false }],
    ['translate with playback off and a vanished output', 'microphone', { playbackEnabled: false, outputDeviceId: 'hdmi' },
      { outputDeviceId: null, playbackEnabled: false, targetLanguage: 'en' }],
    ['the system channel listens on its own sources', 'system', { targetLanguage: 'ru', playbackVolumeDb: -5 },
      { inputDeviceId: 'linux-default-monitor:speakers', playbackVolumeDb: -5 }],
  ])('%s', (_, channel, patch, expected) => {
    const request = buildStartRequest(channel, { ...defaultWorkspaceSettings()[channel], ...patch }, INVENTORY);
    expect(Object.keys(request)).toEqual(['channel', 'mode', 'playbackEnabled', 'playbackVolumeDb', 'inputDeviceId', 'outputDeviceId', 'targetLanguage']);
    expect(request).toMatchObject({ channel, ...expected });
  });
});

describe('the workspace with the fake bridge, under StrictMode', () => {
  it('starts both channels, shows their events once each, and stops', async () => {
    store({ outputDeviceId: 'headset' }, { enabled: true, mode: 'transcribe' });
    const { button } = await open();
    await waitFor(() => expect(button().disabled).toBe(false));
    fireEvent.click(button());
    await waitFor(() => expect(calls('realtime_start')).toHaveLength(2));
    expect(calls('realtime_start').map((c) => (c.args.request as { channel: string }).channel)).toEqual(['microphone', 'system']);
    expect(screen.getByTestId('channel-microphone-status').textContent).toBe('Starting');

    for (const channel of ['microphone', 'system']) await emit({ channel, kind: 'status', status: 'listening' });
    await emit({ channel: 'microphone', kind: 'input_transcript_delta', segmentId: 's1', delta: 'Hello' });
    await emit({ channel: 'microphone', kind: 'output_transcript_delta', segmentId: 's1', delta: 'Привет' });
    await emit({ channel: 'system', kind: 'input_transcript_completed', segmentId: 's1', text: 'Good morning' });
    await emit({ channel: 'microphone', kind: 'level', level: 0.456 });

    expect(screen.getByTestId('channel-microphone-status').textContent).toBe('Live');
    expect(screen.getByLabelText('Input level 46%')).toBeDefined();
    const rows = screen.getAllByTestId('transcript-row');
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/^YOU.*LIVEHelloПривет$/), expect.stringMatching(/^SYSTEM.*Good morning$/),
    ]);
    expect(screen.getByTestId('transcript-count').textContent).toBe('2');
    expect(screen.getByTestId('session-button').textContent).toBe('Stop session');
    expect((screen.getByTestId('channel-microphone-enabled') as HTMLInputElement).disabled).toBe(true);

    const before = calls('realtime_stop_all').length;
    fireEvent.click(button());
    await waitFor(() => expect(screen.getByTestId('session-button').textContent).toBe('Start session'));
    expect(calls('realtime_stop_all').length - before).toBe(1);
    expect(screen.queryByTestId('channel-microphone-status')).toBeNull();
    expect(screen.getAllByTestId('transcript-row')).toHaveLength(2);
    // The session ended mid-segment: its row keeps its text and is no longer live.
    expect(screen.getAllByTestId('transcript-row')[0].textContent).toMatch(/^YOU.*HelloПривет$/);
    expect(document.querySelectorAll('.live-word, .transcript-row.is-partial')).toHaveLength(0);
  });

  it('one failed start stops everything once and leaves both channels in error with the generic text', async () => {
    store({ outputDeviceId: 'headset' }, { enabled: true, mode: 'transcribe' });
    fake.handle('realtime_start', (args) => {
      if ((args.request as { channel: string }).channel === 'system') throw 'OpenAI Realtime connection timed out';
      return new Promise(() => {});
    });
    const { button } = await open();
    await waitFor(() => expect(button().disabled).toBe(false));
    const before = calls('realtime_stop_all').length;
    fireEvent.click(button());
    await screen.findByTestId('live-error');
    expect(screen.getByTestId('live-error').textContent).toBe('Something went wrong. Please try again.');
    expect(calls('realtime_stop_all').length - before).toBe(1);
    expect(screen.getByTestId('channel-microphone-status').textContent).toBe('Error');
    expect(screen.getByTestId('channel-system-status').textContent).toBe('Error');
    expect(screen.getAllByRole('alert').filter((el) => el.classList.contains('channel-error')).map((el) => el.textContent))
      .toEqual(['Realtime audio failed.', 'Realtime audio failed.']);
    // The error shows as the failed start's work ends; the button is free once it has ended.
    await waitFor(() => expect(button().getAttribute('aria-busy')).toBeNull());
    expect(screen.queryByText('OpenAI Realtime connection timed out')).toBeNull();
  });

  it('without a key the start is refused before anything is sent, and the notice leads to Settings', async () => {
    fake.handle('openai_key_status', () => ({ configured: false }));
    store({ enabled: false });
    const { button } = await open();
    await waitFor(() => expect(screen.getByTestId('live-setup-notice').textContent).toContain('OpenAI key required'));
    expect(screen.getByTestId('live-setup-notice').getAttribute('data-tone')).toBe('info');
    expect(button().disabled).toBe(true);
    fireEvent.click(screen.getByTestId('live-open-settings'));
    expect(screen.getByTestId('tab-settings').getAttribute('aria-selected')).toBe('true');
    expect(calls('realtime_start')).toHaveLength(0);
  });

  it('saves and removes the key, and refuses a key with a space without sending it', async () => {
    fake.handle('openai_key_status', () => ({ configured: false }));
    fake.handle('openai_key_save', () => ({ configured: true }));
    fake.handle('openai_key_delete', () => ({ configured: false }));
    await open();
    fireEvent.click(screen.getByTestId('tab-settings'));
    const input = () => screen.getByTestId('key-input') as HTMLInputElement;
    await waitFor(() => expect(screen.getByTestId('key-status').textContent).toBe('Not configured'));
    fireEvent.change(input(), { target: { value: 'sk-one two' } });
    fireEvent.click(screen.getByTestId('key-save'));
    expect(await screen.findByText('An API key cannot contain whitespace.')).toBeDefined();
    expect(calls('openai_key_save')).toHaveLength(0);
    fireEvent.change(input(), { target: { value: '  sk-test  ' } });
    fireEvent.click(screen.getByTestId('key-save'));
    await waitFor(() => expect(screen.getByTestId('key-status').textContent).toBe('Configured'));
    expect(calls('openai_key_save')[0].args).toEqual({ apiKey: 'sk-test' });
    expect(input().value).toBe('');
    expect(input().placeholder).toBe('Paste a new key to replace it');
    fireEvent.click(screen.getByTestId('key-remove'));
    await waitFor(() => expect(screen.getByTestId('key-status').textContent).toBe('Not configured'));
    expect(screen.queryByTestId('key-remove')).toBeNull();
  });

  it('a failed save shows the generic text and keeps what was typed', async () => {
    fake.handle('openai_key_save', () => { throw 'Could not store the credential: locked'; });
    await open();
    fireEvent.click(screen.getByTestId('tab-settings'));
    fireEvent.change(screen.getByTestId('key-input'), { target: { value: 'sk-x' } });
    fireEvent.click(screen.getByTestId('key-save'));
    expect(await screen.findByText('Something went wrong. Please try again.')).toBeDefined();
    expect((screen.getByTestId('key-input') as HTMLInputElement).value).toBe('sk-x');
  });

  it('a vanished chosen source shows as unavailable; clearing stores the system default', async () => {
    store({ inputDeviceId: 'gone' });
    await open();
    fireEvent.click(screen.getByTestId('tab-settings'));
    const source = await screen.findByTestId('routing-microphone-source-popover');
    await waitFor(() => expect(source.textContent).toContain('Unavailable device'));
    await waitFor(() => expect(screen.getByTestId('live-setup-notice').textContent).toContain('The selected audio source is no longer available.'));
    fireEvent.click(within(source).getByRole('button', { name: 'Use system default' }));
    expect(stored().microphone.inputDeviceId).toBeNull();
    expect(source.textContent).toContain('Built-in microphone · Default');
    expect(screen.queryByTestId('live-setup-notice')).toBeNull();
  });

  it('a language list left open when the session starts changes nothing while the session runs', async () => {
    const { button } = await open();
    await waitFor(() => expect(button().disabled).toBe(false));
    const language = screen.getByTestId('channel-microphone-language-popover');
    fireEvent.keyDown(language, { key: 'ArrowDown' });
    const list = await screen.findByTestId('channel-microphone-language-listbox');
    // Started from the keyboard (a click without a pointer press), so the list stays open.
    fireEvent.click(button());
    await emit({ channel: 'microphone', kind: 'status', status: 'listening' });
    expect(screen.getByTestId('session-button').textContent).toBe('Stop session');
    expect(list.isConnected).toBe(true);
    fireEvent.click(list.querySelector('[role="option"][data-kui-select-value="de"]')!);
    expect(stored().microphone.targetLanguage).toBe('en');
    expect(language.textContent).toContain('English');
  });

  it('transcribe mode disables the output select only', async () => {
    store({ mode: 'transcribe' });
    await open();
    fireEvent.click(screen.getByTestId('tab-settings'));
    await waitFor(() => expect(screen.getByTestId('routing-microphone-source-popover').getAttribute('aria-disabled')).toBeNull());
    expect(screen.getByTestId('routing-microphone-output-popover').getAttribute('aria-disabled')).toBe('true');
  });

  it('unmounting stops every session and unsubscribes', async () => {
    const { view } = await open();
    const before = calls('realtime_stop_all').length;
    view.unmount();
    expect(calls('realtime_stop_all').length - before).toBe(1);
    await waitFor(() => expect(fake.listenerCount('realtime:event')).toBe(0));
  });

  it('a subscription that completes after the screen closed is undone', async () => {
    let answer: (id: number) => void = () => {};
    fake.handle('shell_event_listen', () => new Promise<number>((resolve) => { answer = resolve; }));
    const view = render(<AppI18nProvider initialLocale="en"><UIProvider locale="en"><Workspace user={{}} profileName="K"
      signOutPending={false} signOutError={null} onSignOut={() => {}} /></UIProvider></AppI18nProvider>);
    view.unmount();
    await act(async () => { answer(7); });
    await waitFor(() => expect(calls('shell_event_unlisten').map((c) => c.args.eventId)).toEqual([7]));
  });

  it('signing out stops the sessions first', async () => {
    const order: string[] = [];
    fake.handle('realtime_stop_all', () => { order.push('stop'); return null; });
    await open({ onSignOut: () => order.push('sign out') });
    fireEvent.click(screen.getByTestId('tab-settings'));
    order.length = 0;
    fireEvent.click(screen.getByTestId('sign-out'));
    await waitFor(() => expect(order).toEqual(['stop', 'sign out']));
  });
});

describe('playback during a session', () => {
  it('a drag sends one call per 75 ms with the newest value; an idle channel only stores it', async () => {
    const { button } = await open();
    await waitFor(() => expect(button().disabled).toBe(false));
    useFakeTimers();
    // Idle: the value is stored and nothing is sent.
    fireEvent.mouseEnter(screen.getByTestId('channel-microphone-playback-popover'));
    await act(async () => { await vi.advanceTimersByTimeAsync(20); });
    const slider = screen.getByTestId('channel-microphone-playback-slider');
    fireEvent.change(slider, { target: { value: '-4' } });
    await act(async () => { await vi.advanceTimersByTimeAsync(100); });
    expect(stored().microphone.playbackVolumeDb).toBe(-4);
    expect(calls('realtime_set_playback_volume')).toHaveLength(0);

    fireEvent.click(button());
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    await emit({ channel: 'microphone', kind: 'status', status: 'listening' });
    const sentAt: number[] = [];
    fake.handle('realtime_set_playback_volume', () => { sentAt.push(Date.now()); return null; });
    // The start's click closed the popover: hover it again and hold the slider.
    fireEvent.mouseEnter(screen.getByTestId('channel-microphone-playback-popover'));
    const held = screen.getByTestId('channel-microphone-playback-slider');
    fireEvent.pointerDown(held);
    const begin = Date.now();
    // A drag of 15 steps 20 ms apart, -1 dB to -15 dB; then every timer it left runs.
    for (let step = 1; step <= 15; step++) {
      fireEvent.change(held, { target: { value: String(-step) } });
      await act(async () => { await vi.advanceTimersByTimeAsync(20); });
    }
    fireEvent.pointerUp(window);
    await act(async () => { await vi.runAllTimersAsync(); });
    // The first change sends 75 ms later; the next change after a send starts the next wait.
    expect(sentAt.map((at) => at - begin)).toEqual([75, 155, 235, 315]);
    expect(calls('realtime_set_playback_volume').map((c) => c.args)).toEqual(
      [-4, -8, -12, -15].map((volumeDb) => ({ channel: 'microphone', volumeDb })));
    expect(stored().microphone.playbackVolumeDb).toBe(-15);
  });
});
