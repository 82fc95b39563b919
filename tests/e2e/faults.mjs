// Faults a user meets, each met through the screens: the account service down (at start and at
// sign-in), the keyring locked (saving the provider key, signing in), the sound server gone.
// Each shows the screen's own error text, and once the fault is gone the same window works on.
// Runs inside harness.sh.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { checker, waitFor } from '../support/webdriver.mjs';
import { label, role, startApp, testId, text } from './ui.mjs';

const results = checker();
const { check } = results;

// The screens' texts (web/src/i18n: app_en.ts, auth_base.ts).
const TEXT = {
  methodsError: 'Could not load the available sign-in methods.',
  legalError: 'Could not load the required legal documents.',
  formError: 'Unable to complete the request.',
  genericError: 'Something went wrong. Please try again.',
  configured: 'Configured',
  realtimeFailed: 'Realtime audio failed.',
};

// --- the faults ----------------------------------------------------------------------------------
// The account service is stopped by its pid; a new one on the same port has a certificate of
// its own, which joins the namespace's CA bundle (the harness's private copy).
let accountPid = Number(process.env.KT_ACCOUNT_PID);
const bundle = join(process.env.KT_E2E_DIR, 'ca-certificates.crt');
const until = async (what, fn) => {
  if (!(await waitFor(fn))) throw new Error(`timed out waiting for ${what}`);
};
const refused = () => new Promise((resolve) => {
  const socket = connect(443, '127.0.0.1');
  socket.on('connect', () => { socket.destroy(); resolve(false); });
  socket.on('error', () => resolve(true));
});
async function stopAccountService() {
  process.kill(accountPid, 'SIGTERM');
  await until('the account service to stop', refused);
}
async function startAccountService() {
  const dir = mkdtempSync(join(process.env.KT_E2E_DIR, 'account-'));
  const service = spawn(process.env.KT_FAKE_ACCOUNT, ['443', dir],
    { stdio: 'ignore', env: { ...process.env, TMPDIR: process.env.KT_E2E_DIR } });
  accountPid = service.pid;
  await until('the account service to start', () => existsSync(join(dir, 'ready')));
  appendFileSync(bundle, readFileSync(join(dir, 'cert.pem')));
}

const secretsCall = (path, iface, method, ...args) => execFileSync('gdbus', ['call', '--session',
  '--dest', 'org.freedesktop.secrets', '--object-path', path, '--method', `${iface}.${method}`, ...args],
{ encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const LOGIN = '/org/freedesktop/secrets/collection/login';
const locked = () => {
  try {
    return secretsCall(LOGIN, 'org.freedesktop.DBus.Properties', 'Get', 'org.freedesktop.Secret.Collection', 'Locked')
      .includes('true');
  } catch {
    return undefined; // between two daemons
  }
};
const lockKeyring = () => secretsCall('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service', 'Lock', `['${LOGIN}']`);
// A new daemon started with the keyring's password takes the name over, its login keyring open.
async function unlockKeyring() {
  const home = `${process.env.KT_KEYRING_DIR}/home`;
  const { DISPLAY, WAYLAND_DISPLAY, ...rest } = process.env;
  execFileSync('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets'], {
    input: process.env.KT_KEYRING_PASSWORD, stdio: ['pipe', 'ignore', 'ignore'],
    env: { ...rest, HOME: home, XDG_DATA_HOME: `${home}/.local/share`, XDG_CONFIG_HOME: `${home}/.config`,
           XDG_CACHE_HOME: `${home}/.cache`, XDG_RUNTIME_DIR: `${process.env.KT_KEYRING_DIR}/run` },
  });
  await until('the keyring to unlock', () => locked() === false);
}

// --- the screens ---------------------------------------------------------------------------------
async function signIn(ui) {
  await ui.type(label('Email or username'), 'alice', { clear: true });
  await ui.type(label('Password'), 'correct horse', { clear: true });
  await ui.press('Enter');
  // The consent dialog asks once; what was accepted is remembered.
  const dialog = testId('legal-consent-dialog');
  await ui.until('the consent dialog or the sign-in\'s outcome', async () => (await ui.has(dialog)) ||
    (await ui.has(testId('workspace'))) || (await ui.has(text(TEXT.formError))));
  if (await ui.has(dialog)) {
    await ui.screenshot('sign-in-consent');
    // By keyboard: the first document's box (which ticks all), then the confirm button.
    check('the consent\'s first box is reached with Tab', await ui.tabTo(role('checkbox', 'I accept Terms of Service')));
    await ui.press('Space');
    check('the confirm button is reached with Tab', await ui.tabTo(testId('legal-consent-confirm')));
    await ui.press('Enter');
    await ui.waitGone(dialog);
  }
}

let ui;
try {
  // The account service down from the start: both notices, each with Retry.
  await stopAccountService();
  ui = await startApp({ binary: process.env.KT_APP, screenshots: process.env.KT_E2E_SCREENSHOTS });
  await ui.waitFor(text(TEXT.methodsError), 60000);
  await ui.waitFor(text(TEXT.legalError));
  check('with the account service down, the sign-in screen says what it could not load', true);
  check('and it keeps sign-in closed', !(await ui.enabled(role('button', 'Sign in'))));
  await ui.screenshot('sign-in-account-service-down-at-start');
  await startAccountService();
  for (const notice of [TEXT.methodsError, TEXT.legalError]) {
    check(`Retry of "${notice}" is reached with Tab`, await ui.tabTo(role('button', 'Retry')));
    await ui.press('Enter');
    await ui.waitGone(text(notice));
  }
  check('with the service back, Retry loads what was missing', true);

  // The account service going down once the sign-in screen has loaded.
  await ui.waitEnabled(role('button', 'Sign in'));
  await stopAccountService();
  await signIn(ui);
  await ui.waitFor(text(TEXT.formError));
  check('a sign-in while the account service is down shows the form\'s error', true);
  check('the sign-in screen stays', await ui.has(role('heading', 'Sign in to Tolkaro')));
  await ui.screenshot('sign-in-account-service-down');
  await startAccountService();
  await signIn(ui);
  await ui.waitFor(testId('workspace'), 30000);
  check('with the service back, the same window signs in', true);

  // The keyring locked while the provider key is saved.
  await ui.click(testId('tab-settings'));
  lockKeyring();
  check('the keyring is locked', locked() === true);
  await ui.type(role('textbox', 'OpenAI API key'), 'sk-test-e2e-key');
  await ui.press('Enter');
  const keyError = await ui.waitFor(text(TEXT.genericError), 30000);
  check('saving the key into a locked keyring shows the error', keyError !== undefined);
  check('the key is not reported as saved', (await ui.text(testId('key-status'))) !== TEXT.configured);
  await ui.screenshot('settings-keyring-locked');
  await unlockKeyring();
  await ui.type(role('textbox', 'OpenAI API key'), 'sk-test-e2e-key', { clear: true });
  await ui.press('Enter');
  await ui.waitForTextIn(testId('key-status'), TEXT.configured);
  check('with the keyring unlocked, the same field saves the key', true);
  await ui.screenshot('settings-key-saved');

  // The keyring locked while signing in: the account service signs in, but the session cannot be
  // kept, and nothing claims otherwise.
  await ui.click(role('button', 'Sign out'));
  await ui.waitFor(role('heading', 'Sign in to Tolkaro'));
  lockKeyring();
  await signIn(ui);
  await ui.waitFor(text(TEXT.formError), 30000);
  check('a sign-in with the keyring locked shows the form\'s error', true);
  check('and stays on the sign-in screen', !(await ui.has(testId('workspace'))));
  await ui.screenshot('sign-in-keyring-locked');
  await unlockKeyring();
  await ui.click(role('button', 'Sign in'));
  await ui.waitFor(testId('workspace'), 30000);
  check('with the keyring unlocked, the same window signs in', true);

  // The sound server going away under a live channel, then at a start.
  await ui.click(testId('tab-live'));
  const session = testId('session-button');
  const micStatus = testId('channel-microphone-status');
  await ui.click(session);
  await ui.waitForTextIn(micStatus, 'Live', 30000);
  check('with the sound server up, the microphone goes live', true);
  await ui.screenshot('live-microphone');
  process.kill(Number(process.env.KT_PULSE_PID), 'SIGKILL');
  await ui.waitForTextIn(micStatus, 'Error', 30000);
  check('the sound server gone under a live channel: the channel shows its error',
        await ui.has(text(TEXT.realtimeFailed)));
  await ui.waitForTextIn(session, 'Start session');
  check('and the session ends', true);
  await ui.screenshot('live-sound-server-gone-while-live');
  await ui.click(session);
  await ui.waitFor(testId('live-error'), 30000);
  const startError = await ui.text(testId('live-error'));
  check('a start without a sound server shows the start\'s error', startError === TEXT.genericError, startError);
  check('and nothing is live', (await ui.text(micStatus)) === 'Error' && (await ui.text(session)) === 'Start session');
  await ui.screenshot('live-sound-server-gone');
  await ui.click(testId('tab-settings'));
  await ui.waitForTextIn(testId('key-status'), TEXT.configured);
  await ui.click(testId('tab-live'));
  await ui.waitFor(session);
  check('the window keeps working without a sound server', true);
} catch (error) {
  check('the scenario ran', false, error.stack ?? String(error));
  await ui?.screenshot('faults-failure').catch(() => {});
} finally {
  await ui?.close();
  try { process.kill(accountPid, 'SIGTERM'); } catch { /* the harness's own, or gone */ }
}
process.exit(results.failures ? 1 : 0);
