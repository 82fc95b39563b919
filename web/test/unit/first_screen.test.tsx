import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../fake_bridge.js';
import { DOCUMENTS, METHODS, NOT_AUTHENTICATED, PROFILE, callsOf, nativeError, renderApp, signedOutBridge } from './app_harness';

afterEach(() => { delete window.__KELVARA__; localStorage.clear(); delete document.documentElement.dataset.firstScreen; });

const mark = () => document.documentElement.dataset.firstScreen;
const INVENTORY = {
  inputs: [{ id: 'mic', name: 'Microphone', isDefault: true, monitoredOutputId: null, excludesCurrentProcessAudio: false }],
  outputs: [{ id: 'speakers', name: 'Speakers', isDefault: true, monitoredOutputId: null, excludesCurrentProcessAudio: false }],
  systemSources: [],
};
type Handlers = Record<string, () => unknown>;
const unreachable = () => { throw nativeError(0, 'network_error'); };
const signedOut: Handlers = { auth_me: () => { throw NOT_AUTHENTICATED; }, auth_methods: () => METHODS, auth_legal_documents: () => DOCUMENTS };
const signedIn: Handlers = { auth_me: () => PROFILE, audio_list_devices: () => INVENTORY, openai_key_status: () => ({ configured: true }) };
const enabled = (testId: string) => !(screen.getByTestId(testId) as HTMLButtonElement).disabled;

describe('the first screen\'s mark', () => {
  // Each row holds one answer back: the screen shows, without the mark until the answer comes, then
  // with it, and whole.
  it.each([
    ['signed out: the sign-in methods and documents answered, the controls enabled', {}, 'auth_legal_documents',
      'signed-out', () => enabled('login-submit')],
    ['signed out, the account site unreachable: both notices shown', { auth_methods: unreachable, auth_legal_documents: unreachable },
      'auth_methods', 'signed-out', () => ['Could not load the available sign-in methods.', 'Could not load the required legal documents.']
        .every((notice) => screen.queryByText(notice) !== null)],
    ['signed in: the devices and the key known, the session button enabled', signedIn, 'audio_list_devices',
      'signed-in', () => enabled('session-button')],
    ['signed in: the key read last', signedIn, 'openai_key_status', 'signed-in', () => enabled('session-button')],
  ] as const)('%s', async (_name, handlers, held, expected, whole) => {
    const fake = installFakeBridge(window);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => { release = resolve; });
    const all: Handlers = { ...signedOut, ...handlers };
    for (const [cmd, fn] of Object.entries(all)) fake.handle(cmd, cmd === held ? () => gate.then(fn) : fn);
    renderApp();
    await screen.findByTestId(expected === 'signed-in' ? 'workspace' : 'auth-card');
    await waitFor(() => expect(callsOf(fake, held)).toHaveLength(1));
    expect(mark()).toBeUndefined();
    await act(async () => release());
    await waitFor(() => expect(mark()).toBe(expected));
    expect(whole()).toBe(true);
  });

  it('a screen reached later takes none', async () => {
    const fake = signedOutBridge();
    fake.handle('audio_list_devices', signedIn.audio_list_devices);
    fake.handle('openai_key_status', signedIn.openai_key_status);
    renderApp();
    await waitFor(() => expect(mark()).toBe('signed-out'));
    act(() => fake.emit('auth:changed', { phase: 'authenticated', profile: PROFILE, message: null }));
    await waitFor(() => expect(enabled('session-button')).toBe(true));
    expect(mark()).toBe('signed-out');
  });
});
