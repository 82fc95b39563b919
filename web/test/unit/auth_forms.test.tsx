import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  AuthCopyProvider, AuthProvider, CURRENT_USER_QUERY_KEY, LoginForm, OAuthButtons, buildConsentPayload, formErrorText,
  useAuthClient, useAuthCopy, type AuthClient, type ConsentDocument, type LegalConsentOptions,
} from '@kelvara/auth-forms';
import { AUTH_COPY_EN, AUTH_COPY_RU } from '../../src/i18n';
import { UIProvider } from '../../src/kit';

afterEach(() => { localStorage.clear(); });

const KEY = 'consent-test';
const doc = (id: string, version: string, required = true): ConsentDocument =>
  ({ id, title: `Doc ${id}`, version, href: `https://x.example/legal/${id}`, required, acceptance: { slug: id, version } });
const A = doc('a', '1');
const B = doc('b', '2');
const OPT = doc('o', '1', false);
const store = (record: unknown) => localStorage.setItem(KEY, JSON.stringify(record));
const options = (documents: ConsentDocument[], extra: Partial<LegalConsentOptions> = {}): LegalConsentOptions =>
  ({ enabled: true, documents, storage: { key: KEY }, ...extra });

function setup(legalConsent: LegalConsentOptions | undefined, { login, extraPayload }: {
  login?: AuthClient['login']; extraPayload?: LoginFormProps['extraPayload'];
} = {}) {
  const client: AuthClient = { me: vi.fn(async () => null), login: login ?? vi.fn(async () => ({ user: { name: 'Ann' } })) };
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const onSuccess = vi.fn();
  render(
    <QueryClientProvider client={queries}>
      <UIProvider locale="en">
        <AuthProvider client={client}>
          <LoginForm legalConsent={legalConsent} extraPayload={extraPayload} onSuccess={onSuccess} />
        </AuthProvider>
      </UIProvider>
    </QueryClientProvider>,
  );
  fireEvent.change(screen.getByTestId('login-username'), { target: { value: 'ann' } });
  fireEvent.change(screen.getByTestId('login-password'), { target: { value: 'pw' } });
  return { client, queries, onSuccess, submit: () => fireEvent.click(screen.getByTestId('login-submit')) };
}
type LoginFormProps = Parameters<typeof LoginForm>[0];

const ticked = (id: string) => (screen.getByTestId(`legal-consent-${id}`) as HTMLInputElement).checked;
const acceptButton = () => screen.getByTestId('legal-consent-confirm') as HTMLButtonElement;

describe('the consent gate', () => {
  it('a stored A@1 with B@2 required opens the dialog with A ticked; Accept waits for B', async () => {
    store({ schemaVersion: 1, acceptedDocuments: [{ id: 'a', version: '1' }] });
    const { client, submit } = setup(options([A, B]));
    submit();
    await screen.findByRole('dialog');
    expect(ticked('a')).toBe(true);
    expect(ticked('b')).toBe(false);
    expect(acceptButton().disabled).toBe(true);
    fireEvent.click(screen.getByTestId('legal-consent-b'));
    expect(acceptButton().disabled).toBe(false);
    fireEvent.click(acceptButton());
    await waitFor(() => expect(client.login).toHaveBeenCalledTimes(1));
    expect(client.login).toHaveBeenCalledWith('ann', 'pw', { accepted_legal_documents: [A.acceptance, B.acceptance] });
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ schemaVersion: 1, acceptedDocuments: [{ id: 'a', version: '1' }, { id: 'b', version: '2' }] });
  });

  it.each([
    ['schemaVersion 2', { schemaVersion: 2, acceptedDocuments: [{ id: 'a', version: '1' }] }],
    ['a numeric version', { schemaVersion: 1, acceptedDocuments: [{ id: 'a', version: 1 }] }],
    ['broken JSON', '{'],
  ])('a record with %s counts as absent', async (_name, record) => {
    if (typeof record === 'string') localStorage.setItem(KEY, record);
    else store(record);
    setup(options([A])).submit();
    await screen.findByRole('dialog');
    expect(ticked('a')).toBe(false);
  });

  it('with only optional documents the dialog opens without a record; any valid record passes', async () => {
    const first = setup(options([OPT]));
    first.submit();
    await screen.findByRole('dialog');
    expect(acceptButton().disabled).toBe(false);
  });

  it('an empty valid record passes a gate of optional documents at once', async () => {
    store({ schemaVersion: 1, acceptedDocuments: [] });
    const { client, submit } = setup(options([OPT]));
    submit();
    await waitFor(() => expect(client.login).toHaveBeenCalledWith('ann', 'pw', { accepted_legal_documents: [] }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a record covering the required documents but not an optional one sends only what it covers', async () => {
    store({ schemaVersion: 1, acceptedDocuments: [{ id: 'a', version: '1' }] });
    const { client, submit } = setup(options([A, OPT]));
    submit();
    await waitFor(() => expect(client.login).toHaveBeenCalledWith('ann', 'pw', { accepted_legal_documents: [A.acceptance] }));
  });

  it('select-all on the first document; confirming replaces an older record', async () => {
    store({ schemaVersion: 1, acceptedDocuments: [{ id: 'c', version: '9' }] });
    const { submit } = setup(options([OPT, A, B], { selectAllOnFirstDocumentCheck: true }));
    submit();
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByTestId('legal-consent-o'));
    expect([ticked('o'), ticked('a'), ticked('b')]).toEqual([true, true, true]);
    fireEvent.click(screen.getByTestId('legal-consent-o'));
    expect([ticked('o'), ticked('a'), ticked('b')]).toEqual([false, false, false]);
    fireEvent.click(screen.getByTestId('legal-consent-a'));
    fireEvent.click(screen.getByTestId('legal-consent-b'));
    fireEvent.click(acceptButton());
    await waitFor(() => expect(JSON.parse(localStorage.getItem(KEY)!).acceptedDocuments).toEqual([{ id: 'a', version: '1' }, { id: 'b', version: '2' }]));
  });

  it('the record is written before the result, so a second attempt after a wrong password shows no dialog', async () => {
    const login = vi.fn(async () => { throw { name: 'ApiError', status: 401, code: 'invalid_credentials', message: 'x', fields: [] }; });
    const { submit } = setup(options([A]), { login });
    submit();
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByTestId('legal-consent-a'));
    fireEvent.click(acceptButton());
    expect(await screen.findByText('Invalid email, username or password.')).toBeTruthy();
    submit();
    await waitFor(() => expect(login).toHaveBeenCalledTimes(2));
    // The first dialog may still be closing; none opens again.
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('Cancel sends nothing, and the next submit opens the dialog again', async () => {
    const { client, submit } = setup(options([A]));
    submit();
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(client.login).not.toHaveBeenCalled();
    submit();
    await screen.findByRole('dialog');
  });
});

describe('submitting', () => {
  it('merges the extra payload under the consent payload; success sets the current user and calls onSuccess', async () => {
    store({ schemaVersion: 1, acceptedDocuments: [{ id: 'a', version: '1' }] });
    const { client, queries, onSuccess, submit } = setup(options([A]), { extraPayload: () => ({ source: 'test', accepted_legal_documents: 'x' }) });
    submit();
    await waitFor(() => expect(onSuccess).toHaveBeenCalledWith({ name: 'Ann' }));
    expect(client.login).toHaveBeenCalledWith('ann', 'pw', { source: 'test', accepted_legal_documents: [A.acceptance] });
    expect(queries.getQueryData(CURRENT_USER_QUERY_KEY)).toEqual({ name: 'Ann' });
  });

  it('a refused sign-in gives the focus to its notice, named by its own words; so does the next refusal', async () => {
    const login = vi.fn(async () => { throw { name: 'ApiError', status: 401, code: 'invalid_credentials', message: 'x', fields: [] }; });
    const { submit } = setup(undefined, { login });
    for (const attempt of [1, 2]) {
      screen.getByTestId('login-password').focus();
      submit();
      await waitFor(() => expect(login).toHaveBeenCalledTimes(attempt));
      const notice = await screen.findByRole('alert', { name: 'Invalid email, username or password.' });
      await waitFor(() => expect(document.activeElement).toBe(notice));
    }
  });

  it('buildConsentPayload: none, a custom key, a custom builder', () => {
    expect(buildConsentPayload(undefined, [A])).toEqual({});
    expect(buildConsentPayload(options([A], { payloadKey: 'docs' }), [A])).toEqual({ docs: [A.acceptance] });
    expect(buildConsentPayload(options([A], { buildPayload: (d) => ({ n: d.length }) }), [A])).toEqual({ n: 1 });
  });

  it('formErrorText: a recognised code, another ApiError, another error, anything else', () => {
    const api = (code: string) => ({ name: 'ApiError', status: 400, code, message: 'native', fields: [] });
    expect(formErrorText(api('invalid_credentials'), AUTH_COPY_EN)).toBe('Invalid email, username or password.');
    expect(formErrorText(api('invalid_native_request'), AUTH_COPY_EN)).toBe('Unable to complete the request.');
    expect(formErrorText(new Error('boom'), AUTH_COPY_EN)).toBe('boom');
    expect(formErrorText('text', AUTH_COPY_RU)).toBe('Не удалось выполнить запрос.');
  });
});

describe('providers and copy', () => {
  it('useAuthClient outside a provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useAuthClient())).toThrow('AuthProvider is missing.');
  });

  it('AuthCopyProvider merges one level deep, replaces nested objects whole and drops unknown sections', () => {
    const overrides = { login: { submit: 'Go' }, oauth: { providers: { github: 'GH' } }, extra: { a: 'b' } };
    const wrapper = ({ children }: { children: ReactNode }) => <AuthCopyProvider locale="ru" overrides={overrides}>{children}</AuthCopyProvider>;
    const { result } = renderHook(() => useAuthCopy(), { wrapper });
    expect(result.current.login).toEqual({ ...AUTH_COPY_RU.login, submit: 'Go' });
    expect(result.current.oauth.providers).toEqual({ github: 'GH' });
    expect(result.current.oauth.signInWith).toBe('Войти через {provider}');
    expect('extra' in result.current).toBe(false);
    expect(renderHook(() => useAuthCopy()).result.current).toBe(AUTH_COPY_EN);
  });

  it('OAuthButtons: only providers with a non-blank client id; onAuthorize or a direct authorize', () => {
    const handler = vi.fn();
    const onAuthorize = vi.fn();
    const { rerender, container } = render(
      <OAuthButtons providers={['google', 'github', 'yandex']} clientIds={{ google: '  ', github: 'gh' }} authorizeHandler={handler} />,
    );
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['Sign in with GitHub']);
    fireEvent.click(buttons[0]);
    expect(handler).toHaveBeenCalledWith('github', 'gh', undefined, undefined);
    rerender(<OAuthButtons providers={['github']} clientIds={{ github: 'gh' }} authorizeHandler={handler} onAuthorize={onAuthorize} />);
    fireEvent.click(screen.getByRole('button'));
    expect(onAuthorize).toHaveBeenCalledWith(expect.objectContaining({ provider: 'github' }));
    expect(handler).toHaveBeenCalledTimes(1);
    act(() => onAuthorize.mock.calls[0][0].authorize({ p: 1 }));
    expect(handler).toHaveBeenLastCalledWith('github', 'gh', undefined, { p: 1 });
    rerender(<OAuthButtons providers={['google']} clientIds={{}} authorizeHandler={handler} />);
    expect(container.innerHTML).toBe('');
  });
});
