// Drives the real application from its page through the bridge, against the fake account
// service (run in tests/e2e/harness.sh): methods, legal documents, password sign-in, the current
// user, a restart restored from the keyring, refresh with rotation, logout, and a browser
// sign-in completed by a second launch with the callback link.
import { existsSync, readFileSync } from 'node:fs';
import { checker, sleep, startWebDriver, waitFor } from '../../support/webdriver.mjs';
import { storedSession } from '../../support/keyring.mjs';

const app = process.env.KT_APP;
const dir = process.env.KT_E2E_DIR;
const results = checker();
const { check } = results;

const { driver, call } = await startWebDriver();

async function startSession() {
  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: app, args: ['--automation'] } } },
  });
  const s = `/session/${session.sessionId}`;
  await waitFor(async () => (await call('GET', `${s}/url`)).startsWith('kelvara://'));
  return s;
}

// One command from the page: { ok, value } or { ok: false, error }.
function invoke(s, command, args = {}) {
  return call('POST', `${s}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.__KELVARA__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    args: [],
  });
}

const show = (value) => JSON.stringify(value);

try {
  await waitFor(() => call('GET', '/status').then((v) => v.ready));
  let s = await startSession();

  const methods = await invoke(s, 'auth_methods');
  check('the sign-in methods come from the account service', methods.ok && methods.value.email_password_allowed === true,
        show(methods));
  const documents = await invoke(s, 'auth_legal_documents', { language: 'en' });
  check('the legal documents come from the account service',
        documents.ok && documents.value.length === 2 && documents.value[0].documentSlug === 'terms', show(documents));

  const wrong = await invoke(s, 'auth_login', { request: { username: 'alice', password: 'wrong' } });
  check('a wrong password is the service\'s error', !wrong.ok && wrong.error?.code === 'invalid_credentials',
        show(wrong));
  const login = await invoke(s, 'auth_login', { request: { username: 'alice', password: 'correct horse' } });
  check('password sign-in answers the profile', login.ok && login.value.username === 'alice', show(login));
  const saved = storedSession();
  check('the session is in the keyring', saved.includes('"kind":"password"'), saved);
  const me = await invoke(s, 'auth_me');
  check('auth_me answers the profile', me.ok && me.value.id === 7, show(me));

  await call('DELETE', s);
  s = await startSession();
  const fresh = await invoke(s, 'auth_status');
  check('a new start is signed out until bootstrap', fresh.ok && fresh.value.phase === 'signedOut', show(fresh));
  const restored = await invoke(s, 'auth_bootstrap');
  check('bootstrap restores the session from the keyring',
        restored.ok && restored.value.phase === 'authenticated' && restored.value.profile.username === 'alice',
        show(restored));
  const rotated = storedSession();
  check('the restore rotated the stored refresh token', rotated !== saved && rotated.includes('"kind":"password"'),
        rotated);
  const refreshed = await invoke(s, 'auth_refresh');
  check('refresh answers the profile', refreshed.ok && refreshed.value.username === 'alice', show(refreshed));
  check('refresh rotated the stored refresh token again', storedSession() !== rotated);

  const logout = await invoke(s, 'auth_logout');
  check('logout answers null', logout.ok && logout.value === null, show(logout));
  check('logout removed the session from the keyring', storedSession() === '');
  const after = await invoke(s, 'auth_status');
  check('logout signs out', after.ok && after.value.phase === 'signedOut', show(after));

  const begun = await invoke(s, 'auth_begin_oauth', { provider: 'github' });
  check('browser sign-in starts', begun.ok && begun.value.phase === 'authorizing', show(begun));
  const callback = await waitFor(() => existsSync(`${dir}/callback.log`) && readFileSync(`${dir}/callback.log`, 'utf8'),
                                 30000);
  const opened = existsSync(`${dir}/opened.log`) ? readFileSync(`${dir}/opened.log`, 'utf8') : '';
  check('the system browser was asked to open the login page',
        opened.startsWith(`https://${process.env.KT_ACCOUNT_HOST}/login?next=`), opened);
  const login_page = new URL(opened.trim());
  const authorize = new URL(login_page.searchParams.get('next'), login_page);
  check('the login page carries the authorize request with PKCE',
        authorize.pathname === '/oauth/authorize' && authorize.searchParams.get('code_challenge_method') === 'S256' &&
        authorize.searchParams.get('client_id') === 'kelvara-tolkaro' && login_page.searchParams.get('provider') === 'github',
        authorize.href);
  const link = callback ? new URL(callback.trim()) : undefined;
  check('the account site answered with a code for the same state',
        link && link.searchParams.get('state') === authorize.searchParams.get('state') &&
        (link.searchParams.get('code') ?? '').startsWith('code-'), callback);
  const done = await waitFor(async () => {
    const status = await invoke(s, 'auth_status');
    // While the code is exchanged the state reads "signedOut"; only the outcome ends the wait.
    return status.ok && ['authenticated', 'error'].includes(status.value.phase) ? status : undefined;
  }, 30000);
  check('the callback link of a second launch completes the browser sign-in',
        done && done.value.phase === 'authenticated' && done.value.profile.sub === 'user-7', show(done));
  check('the browser session is in the keyring', storedSession().includes('"kind":"o_auth2"'));
  await call('DELETE', s);
  await sleep(1000); // the application's processes end after the session
} catch (error) {
  check('the run completed', false, error.stack ?? String(error));
} finally {
  driver.kill();
}
process.exit(results.failures ? 1 : 0);
