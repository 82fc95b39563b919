import { act, fireEvent, renderHook, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useSignInState, type SignInState } from '../../src/app/sign_in_state';
import { isLegalDocumentUrl, legalDocumentUrl } from '../../src/app/legal_links';
import { SITE_ORIGIN } from '../../src/bridge';
import { AppI18nProvider } from '../../src/i18n';
import { DOCUMENTS, METHODS, PROFILE, callsOf, nativeError, renderApp, signedOutBridge } from './app_harness';

afterEach(() => { delete window.__KELVARA__; localStorage.clear(); });

const AUTHORIZING = { phase: 'authorizing', profile: null, message: null };
const deferred = () => {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
};

async function pressGithub() {
  const button = await screen.findByTestId('auth-oauth-github');
  await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(button);
}

describe('browser sign-in', () => {
  it('begins, shows the pending notice with the provider id, and ends with "auth:changed"', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_begin_oauth', () => AUTHORIZING);
    renderApp({ locale: 'fr' });
    await pressGithub();
    const notice = await screen.findByTestId('auth-oauth-pending');
    expect(notice.textContent).toContain('Terminez la connexion avec github dans votre navigateur.');
    expect(callsOf(fake, 'auth_begin_oauth')).toEqual([{ cmd: 'auth_begin_oauth', args: { provider: 'github' } }]);
    expect(callsOf(fake, 'auth_legal_documents')[0].args).toEqual({ language: 'en' });
    expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(true);
    act(() => fake.emit('auth:changed', { phase: 'authenticated', profile: PROFILE, message: null }));
    await screen.findByTestId('workspace');
  });

  it('"oauth_authorization_in_progress" keeps the notice and shows the generic text; another failure clears it', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_begin_oauth', () => { throw nativeError(409, 'oauth_authorization_in_progress'); });
    renderApp();
    await pressGithub();
    expect((await screen.findByTestId('auth-sign-in-error')).textContent).toBe('Something went wrong. Please try again.');
    expect(screen.getByTestId('auth-oauth-pending')).toBeTruthy();

    fake.handle('auth_cancel_oauth', () => ({ phase: 'signedOut', profile: null, message: null }));
    fireEvent.click(screen.getByTestId('auth-oauth-cancel'));
    await waitFor(() => expect(screen.queryByTestId('auth-oauth-pending')).toBeNull());
    expect(screen.queryByTestId('auth-sign-in-error')).toBeNull();

    fake.handle('auth_begin_oauth', () => { throw nativeError(502, 'browser_open_failed'); });
    await pressGithub();
    expect((await screen.findByTestId('auth-sign-in-error')).textContent).toBe('Something went wrong. Please try again.');
    expect(screen.queryByTestId('auth-oauth-pending')).toBeNull();
  });

  it('starting a browser sign-in clears the password attempt\'s error', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_legal_documents', () => []);
    fake.handle('auth_login', () => { throw nativeError(400, 'invalid_credentials'); });
    fake.handle('auth_begin_oauth', () => AUTHORIZING);
    renderApp();
    await waitFor(() => expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByTestId('login-submit'));
    expect(await screen.findByText('Invalid email, username or password.')).toBeTruthy();
    await pressGithub();
    await screen.findByTestId('auth-oauth-pending');
    expect(screen.queryByText('Invalid email, username or password.')).toBeNull();
    expect(screen.queryAllByRole('alert')).toEqual([]);
  });

  it('a failed Cancel keeps the pending notice; double presses make one call', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_begin_oauth', () => AUTHORIZING);
    const cancel = deferred();
    fake.handle('auth_cancel_oauth', () => cancel.promise);
    renderApp();
    await pressGithub();
    const button = await screen.findByTestId('auth-oauth-cancel');
    fireEvent.click(button);
    fireEvent.click(button);
    fireEvent.click(screen.getByTestId('auth-oauth-retry'));
    expect(callsOf(fake, 'auth_cancel_oauth')).toHaveLength(1);
    await act(async () => cancel.reject(nativeError(0, 'network_error')));
    expect((await screen.findByTestId('auth-sign-in-error')).textContent).toBe('Could not connect. Check your connection and try again.');
    expect(screen.getByTestId('auth-oauth-pending')).toBeTruthy();
  });

  // The card also disables both buttons, but the state itself sends one command at a time,
  // whoever calls it and however soon the screen re-renders.
  it.each<[string, (s: SignInState) => void, number]>([
    ['Cancel twice', (s) => { void s.cancel(); void s.cancel(); }, 1],
    ['Cancel during Retry', (s) => { void s.retry(); void s.cancel(); }, 1],
  ])('the sign-in state: %s sends one cancel', async (_, press, cancels) => {
    const fake = signedOutBridge();
    fake.handle('auth_begin_oauth', () => AUTHORIZING);
    const cancel = deferred();
    fake.handle('auth_cancel_oauth', () => cancel.promise);
    const wrapper = ({ children }: { children: ReactNode }) => <AppI18nProvider initialLocale="en">{children}</AppI18nProvider>;
    const { result } = renderHook(() => useSignInState(), { wrapper });
    await act(() => result.current.begin('github'));
    act(() => press(result.current));
    expect(callsOf(fake, 'auth_cancel_oauth')).toHaveLength(cancels);
    await act(async () => cancel.resolve(AUTHORIZING));
    expect(result.current.oauthAction).toBeNull();
  });

  it('Retry cancels then begins again; a failed Retry clears the pending state', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_begin_oauth', () => AUTHORIZING);
    fake.handle('auth_cancel_oauth', () => AUTHORIZING);
    renderApp();
    await pressGithub();
    fireEvent.click(await screen.findByTestId('auth-oauth-retry'));
    await waitFor(() => expect(callsOf(fake, 'auth_begin_oauth')).toHaveLength(2));
    expect(fake.calls.filter((c) => c.cmd.startsWith('auth_') && c.cmd.includes('oauth')).map((c) => c.cmd))
      .toEqual(['auth_begin_oauth', 'auth_cancel_oauth', 'auth_begin_oauth']);
    await waitFor(() => expect((screen.getByTestId('auth-oauth-retry') as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByTestId('auth-oauth-pending')).toBeTruthy();

    fake.handle('auth_begin_oauth', () => { throw nativeError(409, 'oauth_authorization_in_progress'); });
    fireEvent.click(screen.getByTestId('auth-oauth-retry'));
    await waitFor(() => expect(screen.queryByTestId('auth-oauth-pending')).toBeNull());
    expect(screen.getByTestId('auth-sign-in-error').textContent).toBe('Something went wrong. Please try again.');
  });

  it('"auth:changed" error clears the pending state and shows the generic text, never the message', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_begin_oauth', () => AUTHORIZING);
    renderApp();
    await pressGithub();
    await screen.findByTestId('auth-oauth-pending');
    act(() => fake.emit('auth:changed', { phase: 'error', profile: null, message: 'Authorization session expired. Try again.' }));
    expect(screen.queryByTestId('auth-oauth-pending')).toBeNull();
    expect(screen.getByTestId('auth-sign-in-error').textContent).toBe('Something went wrong. Please try again.');
  });
});

describe('the form', () => {
  it.each([
    ['the methods fail', (fake: ReturnType<typeof signedOutBridge>) => fake.handle('auth_methods', () => { throw nativeError(0, 'network_error'); }), 'Could not load the available sign-in methods.'],
    ['the documents fail', (fake: ReturnType<typeof signedOutBridge>) => fake.handle('auth_legal_documents', () => { throw nativeError(502, 'invalid_error_response'); }), 'Could not load the required legal documents.'],
  ])('is disabled while %s, with a Retry that refetches', async (_name, breakIt, text) => {
    const fake = signedOutBridge();
    breakIt(fake);
    renderApp();
    const alert = (await screen.findByText(text)).closest('[role="alert"]') as HTMLElement;
    expect((screen.getByTestId('login-username') as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(true);
    fake.handle('auth_methods', () => METHODS);
    fake.handle('auth_legal_documents', () => DOCUMENTS);
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(false));
  });

  it('email_password_allowed false disables only the submit button', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_methods', () => ({ ...METHODS, email_password_allowed: false }));
    renderApp();
    await waitFor(() => expect((screen.getByTestId('login-username') as HTMLInputElement).disabled).toBe(false));
    expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('auth-oauth-google') as HTMLButtonElement).disabled).toBe(false);
  });

  it('an empty document list signs in without a dialog and with no acceptances', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_legal_documents', () => []);
    fake.handle('auth_login', () => PROFILE);
    renderApp();
    await waitFor(() => expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.change(screen.getByTestId('login-username'), { target: { value: ' ann ' } });
    fireEvent.change(screen.getByTestId('login-password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByTestId('login-submit'));
    await screen.findByTestId('workspace');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf(fake, 'auth_login')[0].args).toEqual({ request: { username: ' ann ', password: 'pw', acceptedLegalDocuments: [] } });
  });

  it.each([
    ['before', true], ['after', false],
  ])('a sign-in whose account event comes %s its answer writes the profile into the cache once', async (_when, eventFirst) => {
    const fake = signedOutBridge();
    fake.handle('auth_legal_documents', () => []);
    let emitted = false;
    const changed = () => {
      fake.emit('auth:changed', { phase: 'authenticated', profile: { ...PROFILE }, message: null });
      emitted = true;
    };
    fake.handle('auth_login', () => {
      if (eventFirst) changed();
      else setTimeout(changed, 0);
      return { ...PROFILE };
    });
    const { client } = renderApp();
    const writes: unknown[] = [];
    client.getQueryCache().subscribe((event) => {
      if (event.type === 'updated' && event.action.type === 'success' && event.query.queryKey[1] === 'current-user') writes.push(event.action.data);
    });
    await waitFor(() => expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(false));
    await waitFor(() => expect(fake.listenerCount('auth:changed')).toBe(1));
    fireEvent.click(screen.getByTestId('login-submit'));
    await screen.findByTestId('workspace');
    // Both reports have been taken: the answer (the workspace shows) and the event (handled as emitted).
    await waitFor(() => expect(emitted).toBe(true));
    expect(writes).toEqual([PROFILE]);
  });

  it.each([
    ['invalid_credentials', 'Invalid email, username or password.'],
    ['invalid_native_request', 'Unable to complete the request.'],
    ['network_error', 'Unable to complete the request.'],
  ])('a failed sign-in with %s shows %j', async (code, text) => {
    const fake = signedOutBridge();
    fake.handle('auth_legal_documents', () => []);
    fake.handle('auth_login', () => { throw nativeError(code === 'network_error' ? 0 : 400, code); });
    renderApp();
    await waitFor(() => expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByTestId('login-submit'));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByTestId('auth-sign-in-error')).toBeNull();
  });
});

describe('legal links', () => {
  it('builds the site address of each document', () => {
    expect(legalDocumentUrl({ documentSlug: 'terms', language: 'en' })).toBe(`${SITE_ORIGIN}/legal/terms`);
    expect(legalDocumentUrl({ documentSlug: 'terms', language: 'ru' })).toBe(`${SITE_ORIGIN}/ru/legal/terms`);
  });

  const host = new URL(SITE_ORIGIN).host;
  it.each([
    [`https://${host}/legal/terms`, true],
    [`https://${host}/ru/legal/privacy-2`, true],
    [`https://${host}//legal//terms/`, true],
    [`https://${host}/legal/terms?x=1`, false],
    [`https://${host}/legal/terms?`, false],
    [`https://${host}/legal/terms#top`, false],
    [`https://${host}:8443/legal/terms`, false],
    [`https://user:pw@${host}/legal/terms`, false],
    [`http://${host}/legal/terms`, false],
    [`https://evil.example/legal/terms`, false],
    [`https://${host}.evil.example/legal/terms`, false],
    [`https://${host}/en/legal/terms`, false],
    [`https://${host}/legal/Terms`, false],
    [`https://${host}/legal`, false],
    ['/legal/terms', false],
    ['not a url', false],
  ])('%s → %s', (address, expected) => {
    expect(isLegalDocumentUrl(address)).toBe(expected);
  });

  function clickLink(attributes: Record<string, string>, prevent = false) {
    const anchor = document.createElement('a');
    for (const [name, value] of Object.entries(attributes)) anchor.setAttribute(name, value);
    const inner = document.createElement('span');
    anchor.append(inner);
    document.body.append(anchor);
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    if (prevent) event.preventDefault();
    inner.dispatchEvent(event);
    anchor.remove();
    return event.defaultPrevented;
  }

  it('opens a valid link natively and lets every other click through', async () => {
    const fake = signedOutBridge();
    fake.handle('auth_open_legal_document', () => null);
    renderApp();
    await screen.findByTestId('auth-card');
    const url = `${SITE_ORIGIN}/ru/legal/terms`;
    expect(clickLink({ href: url, target: '_blank' })).toBe(true);
    expect(clickLink({ href: `${url}?x=1`, target: '_blank' })).toBe(false);
    expect(clickLink({ href: url })).toBe(false);
    expect(clickLink({ href: 'https://evil.example/legal/terms', target: '_blank' })).toBe(false);
    clickLink({ href: url, target: '_blank' }, true);
    expect(callsOf(fake, 'auth_open_legal_document')).toEqual([{ cmd: 'auth_open_legal_document', args: { url } }]);
    fake.handle('auth_open_legal_document', () => { throw nativeError(400, 'invalid_native_request'); });
    clickLink({ href: url, target: '_blank' });
    expect((await screen.findByTestId('auth-sign-in-error')).textContent).toBe('Something went wrong. Please try again.');
  });
});
