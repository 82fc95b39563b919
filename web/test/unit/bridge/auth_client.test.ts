import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridgeController } from '../../fake_bridge.js';
import { APP_COPY_EN } from '../../../src/i18n/app_en';
import { AUTH_COPY_EN } from '../../../src/i18n/auth_base';
import { NativeAuthClient, toLegalAcceptances } from '../../../src/bridge/auth_client';
import { desktopAuthApi } from '../../../src/bridge/desktop_auth';
import { authErrorText } from '../../../src/bridge/error_text';
import { ApiError, toApiError } from '../../../src/bridge/errors';
import { SITE_ORIGIN } from '../../../src/bridge/site';
import { updateApi } from '../../../src/bridge/update';

let fake: FakeBridgeController;
beforeEach(() => { fake = installFakeBridge(window); });
afterEach(() => { delete window.__KELVARA__; });

const doc = (extra: Record<string, unknown> = {}) => ({ document_slug: 'terms', version: '2024-01', language: 'en', ...extra });

describe('toLegalAcceptances', () => {
  it('turns each entry into a native acceptance, in order and key order, version untrimmed', () => {
    const out = toLegalAcceptances({ accepted_legal_documents: [doc({ version: ' 1 ' }), doc({ document_slug: 'privacy-2', language: 'ru' })] });
    expect(out).toEqual([
      { documentSlug: 'terms', version: ' 1 ', language: 'en' },
      { documentSlug: 'privacy-2', version: '2024-01', language: 'ru' },
    ]);
    expect(Object.keys(out[0])).toEqual(['documentSlug', 'version', 'language']);
  });

  it.each([
    ['nothing', undefined],
    ['an empty payload', {}],
    ['an empty list', { accepted_legal_documents: [] }],
  ])('gives an empty list for %s', (_name, extra) => {
    expect(toLegalAcceptances(extra)).toEqual([]);
  });

  const refused: Array<[string, Record<string, unknown>, string]> = [
    ['an unsupported key', { accepted_legal_documents: [], locale: 'en' }, 'The authentication payload contains unsupported fields.'],
    ['a list that is not a list', { accepted_legal_documents: 'terms' }, 'The legal consent payload is invalid.'],
    ['17 documents', { accepted_legal_documents: Array.from({ length: 17 }, () => doc()) }, 'The legal consent payload is invalid.'],
    ['a blank version', { accepted_legal_documents: [doc({ version: '  ' })] }, 'The legal consent payload is invalid.'],
    ['a 65-character version', { accepted_legal_documents: [doc({ version: 'v'.repeat(65) })] }, 'The legal consent payload is invalid.'],
    ['language de', { accepted_legal_documents: [doc({ language: 'de' })] }, 'The legal consent payload is invalid.'],
    ['an upper-case slug', { accepted_legal_documents: [doc({ document_slug: 'Terms' })] }, 'The legal consent payload is invalid.'],
    ['an extra entry key', { accepted_legal_documents: [doc({ title: 'Terms' })] }, 'The legal consent payload is invalid.'],
    ['a missing entry key', { accepted_legal_documents: [{ document_slug: 'terms', version: '1' }] }, 'The legal consent payload is invalid.'],
    ['an entry that is a list', { accepted_legal_documents: [['terms', '1', 'en']] }, 'The legal consent payload is invalid.'],
  ];
  it.each(refused)('refuses %s', (_name, extra, message) => {
    expect(() => toLegalAcceptances(extra)).toThrow(expect.objectContaining({ status: 400, code: 'invalid_native_request', message }));
  });
});

describe('NativeAuthClient', () => {
  const client = new NativeAuthClient();
  const profile = { email: 'ann@example.com' };

  const calls: Array<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown]> = [
    ['methods', () => client.methods(), 'auth_methods', {}, profile],
    ['methods for the site origin', () => client.methods(SITE_ORIGIN), 'auth_methods', {}, profile],
    ['me', () => client.me(), 'auth_me', {}, profile],
    ['login', () => client.login(' ann ', ' pw ', { accepted_legal_documents: [doc()] }), 'auth_login',
      { request: { username: ' ann ', password: ' pw ', acceptedLegalDocuments: [{ documentSlug: 'terms', version: '2024-01', language: 'en' }] } },
      { user: profile }],
    ['login without consent', () => client.login('ann', 'pw'), 'auth_login',
      { request: { username: 'ann', password: 'pw', acceptedLegalDocuments: [] } }, { user: profile }],
    ['refresh', () => client.refresh(), 'auth_refresh', {}, { user: profile }],
    ['logout', () => client.logout(), 'auth_logout', {}, null],
    ['requestPasswordReset', () => client.requestPasswordReset('ann@example.com'), 'auth_password_reset_request', { email: 'ann@example.com' }, null],
    ['confirmPasswordReset', () => client.confirmPasswordReset({ email: 'a@b.c', code: '123', password: 'pw' }),
      'auth_password_reset_confirm', { request: { email: 'a@b.c', code: '123', password: 'pw' } }, null],
  ];
  it.each(calls)('%s invokes its command', async (_name, call, cmd, args, result) => {
    fake.handle(cmd, () => profile);
    await expect(call()).resolves.toEqual(result);
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  const refusals: Array<[string, () => Promise<unknown>, number, string, string]> = [
    ['methods for another origin', () => client.methods('https://evil.example'), 501, 'oauth_origin_not_allowed', 'The authentication origin is not allowed.'],
    ['register', () => client.register({}), 501, 'native_registration_unavailable', 'Account creation is not available in this desktop build.'],
    ['sendVerificationCode', () => client.sendVerificationCode(), 501, 'native_email_verification_unavailable', 'Email verification is not available from this screen.'],
    ['confirmEmail', () => client.confirmEmail({}), 501, 'native_email_verification_unavailable', 'Email verification is not available from this screen.'],
    ['oauthCallback', () => client.oauthCallback('github', {}), 501, 'native_oauth_callback_owned_by_shell', 'OAuth callbacks are handled by the secure desktop transport.'],
    ['login with 17 documents', () => client.login('a', 'b', { accepted_legal_documents: Array.from({ length: 17 }, () => doc()) }),
      400, 'invalid_native_request', 'The legal consent payload is invalid.'],
  ];
  it.each(refusals)('%s is refused locally and never reaches the bridge', async (_name, call, status, code, message) => {
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, code, message });
    expect(fake.calls).toEqual([]);
  });

  it('fails only with ApiError: a native object keeps its code, a shell text becomes a network error', async () => {
    fake.handle('auth_me', () => { throw { status: 401, code: 'not_authenticated', message: 'Sign in to continue.', fields: [] }; });
    await expect(client.me()).rejects.toMatchObject({ name: 'ApiError', status: 401, code: 'not_authenticated' });
    await expect(client.logout()).rejects.toMatchObject({ status: 0, code: 'network_error', message: 'no handler for auth_logout' });
  });
});

describe('desktopAuthApi and updateApi', () => {
  it('invoke their commands; update rejections stay plain texts', async () => {
    fake.handle('auth_begin_oauth', () => ({ phase: 'authorizing', profile: null, message: null }));
    fake.handle('auth_legal_documents', () => []);
    fake.handle('install_app_update', () => { throw 'Update install failed.'; });
    await desktopAuthApi.beginOAuth('github');
    await desktopAuthApi.legalDocuments('ru');
    await expect(updateApi.install()).rejects.toBe('Update install failed.');
    await expect(desktopAuthApi.openLegalDocument('https://x')).rejects.toMatchObject({ code: 'network_error' });
    expect(fake.calls).toEqual([
      { cmd: 'auth_begin_oauth', args: { provider: 'github' } },
      { cmd: 'auth_legal_documents', args: { language: 'ru' } },
      { cmd: 'install_app_update', args: {} },
      { cmd: 'auth_open_legal_document', args: { url: 'https://x' } },
    ]);
  });

  it('hand their handlers only the payload', async () => {
    const seen: unknown[] = [];
    const unlisten = await Promise.all([
      desktopAuthApi.onChanged((s) => seen.push(s)),
      updateApi.onProgress((p) => seen.push(p)),
      updateApi.onError((m) => seen.push(m)),
      updateApi.onAvailable((s) => seen.push(s)),
    ]);
    fake.emit('auth:changed', { phase: 'signedOut', profile: null, message: null });
    fake.emit('update:progress', { downloadedBytes: 1, totalBytes: null, percent: null });
    fake.emit('update:error', 'Update failed.');
    expect(seen).toEqual([{ phase: 'signedOut', profile: null, message: null }, { downloadedBytes: 1, totalBytes: null, percent: null }, 'Update failed.']);
    await Promise.all(unlisten.map((u) => u()));
    expect(fake.listenerCount('auth:changed') + fake.listenerCount('update:progress')).toBe(0);
  });
});

describe('authErrorText', () => {
  const text = (error: unknown) => authErrorText(error, APP_COPY_EN.common, AUTH_COPY_EN);
  it.each([
    ['a recognised code, even with status 0', new ApiError(0, { code: 'invalid_credentials', message: 'x' }), 'Invalid email, username or password.'],
    ['a recognised code from a structural error', { name: 'ApiError', status: 401, code: 'session_expired', message: 'x', fields: [] }, 'Your session has expired. Sign in again.'],
    ['network_error', toApiError('Command auth_me not allowed by ACL'), 'Could not connect. Check your connection and try again.'],
    ['status 0 with an unknown code', new ApiError(0, { code: 'socket', message: 'x' }), 'Could not connect. Check your connection and try again.'],
    ['an unknown code', new ApiError(502, { code: 'invalid_error_response', message: 'x' }), 'Something went wrong. Please try again.'],
    ['a plain-text rejection', 'Update install failed.', 'Something went wrong. Please try again.'],
    ['an Error', new Error('boom'), 'Something went wrong. Please try again.'],
  ])('%s', (_name, error, expected) => {
    expect(text(error)).toBe(expected);
  });
});
