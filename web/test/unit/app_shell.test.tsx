import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { applyAuthSnapshot, profileDisplayName } from '../../src/app/profile';
import { CURRENT_USER_QUERY_KEY } from '@kelvara/auth-forms';
import { createAppQueryClient } from '../../src/app/bootstrap';
import { PROFILE, callsOf, nativeError, renderApp, signedOutBridge } from './app_harness';

afterEach(() => { delete window.__KELVARA__; localStorage.clear(); });

const EVENTS = ['auth:changed', 'update:available', 'update:progress', 'update:error'];
const listeners = (fake: ReturnType<typeof signedOutBridge>) => EVENTS.map((e) => fake.listenerCount(e));

describe('choosing the screen', () => {
  it('a saved session goes from the loading state to the workspace, and the sign-in queries still run', async () => {
    const fake = signedOutBridge();
    let answer!: (profile: unknown) => void;
    fake.handle('auth_me', () => new Promise((resolve) => { answer = resolve; }));
    renderApp();
    expect(screen.getByRole('status').textContent).toContain('Restoring secure session…');
    await waitFor(() => expect(callsOf(fake, 'auth_me')).toHaveLength(1));
    act(() => answer(PROFILE));
    expect((await screen.findByTestId('workspace')).querySelector('.account-name')?.textContent).toBe('Ann Lee');
    expect(document.querySelector('main')!.className).toBe('app-shell is-authenticated');
    expect(document.querySelector('footer')).toBeNull();
    expect(callsOf(fake, 'auth_methods')).toHaveLength(1);
    expect(callsOf(fake, 'auth_legal_documents')).toEqual([{ cmd: 'auth_legal_documents', args: { language: 'en' } }]);
  });

  it('not_authenticated shows the sign-in card without an alert', async () => {
    signedOutBridge();
    renderApp();
    await screen.findByRole('heading', { name: 'Sign in to Tolkaro' });
    expect(screen.queryByTestId('auth-current-user-error')).toBeNull();
    expect(document.querySelector('footer')!.textContent).toBe('PRIVATE BY DESIGN•NATIVE SECURE STORAGE');
  });

  it.each([
    ['network_error', nativeError(0, 'network_error'), 'Could not connect. Check your connection and try again.'],
    ['a recognised code', nativeError(401, 'session_expired'), 'Your session has expired. Sign in again.'],
    ['an unknown code', nativeError(500, 'credential_store_unavailable'), 'Something went wrong. Please try again.'],
  ])('a current-user failure with %s is shown on the card', async (_name, error, text) => {
    const fake = signedOutBridge();
    fake.handle('auth_me', () => { throw error; });
    renderApp();
    const notice = await screen.findByTestId('auth-current-user-error');
    expect(notice.querySelector('.kui-alert-main')!.textContent).toBe(text);
    expect(within(notice).getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  it('after an outage at launch, Retry runs the session restore again and a restored session shows the workspace', async () => {
    const fake = signedOutBridge();
    let up = false;
    fake.handle('auth_me', () => { if (!up) throw nativeError(0, 'network_error'); return PROFILE; });
    renderApp();
    const notice = await screen.findByTestId('auth-current-user-error');
    expect(callsOf(fake, 'auth_me')).toHaveLength(1);
    fireEvent.click(within(notice).getByTestId('auth-current-user-retry'));
    await waitFor(() => expect(callsOf(fake, 'auth_me')).toHaveLength(2));
    expect((await screen.findByTestId('auth-current-user-error')).textContent).toContain('Could not connect.');
    up = true;
    fireEvent.click(screen.getByTestId('auth-current-user-retry'));
    expect((await screen.findByTestId('workspace')).querySelector('.account-name')?.textContent).toBe('Ann Lee');
    expect(callsOf(fake, 'auth_me')).toHaveLength(3);
  });

  it('"auth:changed" error leaves the workspace; authenticated without a profile changes nothing', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_me', () => PROFILE);
    renderApp();
    await screen.findByTestId('workspace');
    act(() => fake.emit('auth:changed', { phase: 'authenticated', profile: null, message: null }));
    expect(screen.getByTestId('workspace')).toBeTruthy();
    act(() => fake.emit('auth:changed', { phase: 'authorizing', profile: null, message: null }));
    expect(screen.getByTestId('workspace')).toBeTruthy();
    act(() => fake.emit('auth:changed', { phase: 'error', profile: null, message: 'Authorization session expired. Try again.' }));
    await screen.findByTestId('auth-card');
    expect(screen.getByTestId('auth-sign-in-error').textContent).toBe('Something went wrong. Please try again.');
    act(() => fake.emit('auth:changed', { phase: 'authenticated', profile: { username: 'bo' }, message: null }));
    expect((await screen.findByTestId('workspace')).querySelector('.account-name')?.textContent).toBe('bo');
  });

  it('sign-out returns to the card; a failed sign-out stays with its error', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_me', () => PROFILE);
    fake.handle('auth_logout', () => { throw nativeError(0, 'network_error'); });
    renderApp();
    fireEvent.click(await screen.findByTestId('sign-out'));
    expect(await screen.findByText('Could not connect. Check your connection and try again.')).toBeTruthy();
    expect(screen.getByTestId('workspace')).toBeTruthy();
    fake.handle('auth_logout', () => null);
    fireEvent.click(screen.getByTestId('sign-out'));
    await screen.findByTestId('auth-card');
  });
});

describe('event subscriptions', () => {
  it('StrictMode leaves one live listener per event; a language change makes four new ones', async () => {
    const fake = signedOutBridge();
    renderApp();
    await screen.findByTestId('auth-card');
    await waitFor(() => expect(listeners(fake)).toEqual([1, 1, 1, 1]));
    const before = callsOf(fake, 'shell_event_listen').length;
    fireEvent.click(screen.getByTestId('language-menu-button'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Français' }));
    await screen.findByRole('heading', { name: 'Connexion à Tolkaro' });
    await waitFor(() => expect(callsOf(fake, 'shell_event_listen').length).toBe(before + 4));
    await waitFor(() => expect(listeners(fake)).toEqual([1, 1, 1, 1]));
  });

  it('a subscription that completes after unmount is undone at once', async () => {
    const fake = signedOutBridge();
    const held: Array<() => void> = [];
    let nextId = 100;
    fake.handle('shell_event_listen', () => new Promise((resolve) => { const id = nextId++; held.push(() => resolve(id)); }));
    const view = renderApp({ strict: false });
    await waitFor(() => expect(held).toHaveLength(4));
    view.unmount();
    await act(async () => { for (const release of held) release(); });
    await waitFor(() => expect(callsOf(fake, 'shell_event_unlisten')).toHaveLength(4));
  });
});

describe('the update card', () => {
  it('installs once per click, follows progress and shows a failure in the danger tone', async () => {
    const fake = signedOutBridge();
    let fail!: (reason: unknown) => void;
    fake.handle('install_app_update', () => new Promise((_resolve, reject) => { fail = reject; }));
    renderApp();
    await screen.findByTestId('auth-card');
    await waitFor(() => expect(fake.listenerCount('update:available')).toBe(1));
    act(() => fake.emit('update:available', { available: true, currentVersion: '0.1.5', version: null, notes: null }));
    expect(screen.getByTestId('update-card').textContent).toContain('Update 0.1.5 is ready');
    const line = () => screen.getByTestId('update-line');
    expect(line().textContent).toBe('Signed by Kelvara and ready to install');
    const button = screen.getByTestId('update-install');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(callsOf(fake, 'install_app_update')).toHaveLength(1);
    expect(line().textContent).toBe('Downloading… 0%');
    expect(button.textContent).toContain('Installing…');
    act(() => fake.emit('update:progress', { downloadedBytes: 370, totalBytes: 1000, percent: 37 }));
    expect(line().textContent).toBe('Downloading… 37%');
    act(() => fake.emit('update:progress', { downloadedBytes: 400, totalBytes: null, percent: null }));
    expect(line().textContent).toBe('Signed by Kelvara and ready to install');
    await act(async () => fail('The update could not be installed: disk full'));
    expect(line().textContent).toBe('Something went wrong. Please try again.');
    expect(line().className).toContain('kui-text-danger');
    fake.handle('install_app_update', () => new Promise(() => {}));
    fireEvent.click(screen.getByTestId('update-install'));
    expect(line().textContent).toBe('Downloading… 0%');
    expect(callsOf(fake, 'install_app_update')).toHaveLength(2);
  });

  it('an install whose restart failed says the update is installed and the application must start again', async () => {
    const fake = signedOutBridge();
    fake.handle('install_app_update', () => null);
    renderApp();
    await screen.findByTestId('auth-card');
    await waitFor(() => expect(fake.listenerCount('update:available')).toBe(1));
    act(() => fake.emit('update:available', { available: true, currentVersion: '0.1.5', version: '0.2.0', notes: null }));
    fireEvent.click(screen.getByTestId('update-install'));
    await waitFor(() => expect(screen.getByTestId('update-line').textContent)
      .toBe('The update is installed. Close the application and start it again.'));
    expect(screen.getByTestId('update-line').className).not.toContain('kui-text-danger');
    expect(screen.queryByTestId('update-install')).toBeNull();
    expect(callsOf(fake, 'install_app_update')).toHaveLength(1);
  });

  it('an "update:error" shows the generic text, never the payload', async () => {
    const fake = signedOutBridge();
    renderApp();
    await screen.findByTestId('auth-card');
    await waitFor(() => expect(fake.listenerCount('update:error')).toBe(1));
    act(() => fake.emit('update:available', { available: true, currentVersion: '0.1.5', version: '0.2.0', notes: null }));
    act(() => fake.emit('update:error', 'signature mismatch at /tmp/x'));
    expect(screen.getByTestId('update-line').textContent).toBe('Something went wrong. Please try again.');
  });
});

describe('helpers', () => {
  it.each([
    [{ name: '  ', first_name: '  Ann  ' }, 'Ann'],
    [{ name: 'Ann Lee', email: 'a@b.c' }, 'Ann Lee'],
    [{ preferred_username: 'annie', username: 'ann' }, 'annie'],
    [{ username: 7, email: ' a@b.c ' }, 'a@b.c'],
    [{ login: 'x' }, 'Kelvara user'],
    [null, 'Kelvara user'],
  ])('profileDisplayName(%j) is %j', (profile, expected) => {
    expect(profileDisplayName(profile as Record<string, unknown> | null, 'Kelvara user')).toBe(expected);
  });

  it.each([
    ['authenticated', PROFILE, PROFILE],
    ['authenticated', null, 'kept'],
    ['signedOut', null, null],
    ['error', null, null],
    ['bootstrapping', null, 'kept'],
    ['authorizing', null, 'kept'],
  ] as const)('applyAuthSnapshot %s with %j', (phase, profile, expected) => {
    const client = createAppQueryClient();
    client.setQueryData(CURRENT_USER_QUERY_KEY, 'kept');
    applyAuthSnapshot(client, { phase, profile });
    expect(client.getQueryData(CURRENT_USER_QUERY_KEY)).toEqual(expected);
  });
});
