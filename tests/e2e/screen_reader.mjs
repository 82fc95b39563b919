// What a screen reader says of the window, heard from the real one (run in harness.sh): Orca,
// started after the application as a user turns it on, with the web process sandboxed as it is
// by default, on a desktop whose accessibility Orca has turned on before. It must speak the sign-in
// card's fields by their names, the refusal of a wrong password by its words, and the playback
// toggle with its state. Skipped (77) where Orca is not installed.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checker, waitFor } from '../support/webdriver.mjs';
import { css, startApp, testId } from './ui.mjs';
import { startAccessibilityBus, withAccessibility } from './seen.mjs';

const ORCA = '/usr/bin/orca';
const SPEECH = fileURLToPath(new URL('./orca_speech.py', import.meta.url));
if (!existsSync(ORCA)) {
  console.log('screen reader: Orca is not installed');
  process.exit(77);
}

const results = checker();
const { check } = results;
const show = (value) => JSON.stringify(value);
const dir = process.env.KT_E2E_DIR;
const speechLog = join(dir, 'orca-speech.log');

// Starts a program of the scenario's own; `stop()` ends it by its pid and waits for it. Orca may
// be inside a call to the application when asked to end, and it ends only once that returns: it
// is killed if it has not ended a few seconds after being asked.
function start(program, args, env = process.env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const running = () => child.exitCode === null && child.signalCode === null;
  return {
    async stop() {
      if (running()) child.kill('SIGTERM');
      const timer = setTimeout(() => { if (running()) child.kill('SIGKILL'); }, 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// Everything Orca has said so far, one utterance a line.
const spoken = () => (existsSync(speechLog) ? readFileSync(speechLog, 'utf8') : '').split('\n')
  .filter((line) => line.startsWith('SPEECH OUTPUT: '));

let ui, bus, settingsService, windowManager, orca;
// Waits until Orca has said a line that matches `pattern` since `from` (a count of lines); answers
// it, or undefined when Orca stays silent on it.
async function heard(pattern, from, what) {
  return ui.until(what, () => spoken().slice(from).find((line) => pattern.test(line)), 30000).catch(() => undefined);
}
const sinceNow = () => spoken().length;

try {
  bus = await startAccessibilityBus();
  // The desktop's settings service, which keeps the accessibility switch (started by hand, as
  // the session bus starts nothing on demand here).
  settingsService = start('/usr/libexec/dconf-service', []);
  const session = (dest, path, ...args) => execFileSync('gdbus', ['call', '--session', '--dest', dest, '--object-path',
    path, '--method', ...args], { encoding: 'utf8' });
  await waitFor(() => session('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    'ca.desrt.dconf').includes('true'), 20000);
  // As Orca leaves it on: the desktop's accessibility, which the application reads at its start.
  // The bus launcher keeps it in the desktop's settings and answers the new value once they have.
  const status = (...args) => session('org.a11y.Bus', '/org/a11y/bus', ...args);
  status('org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', '<true>');
  const on = await waitFor(() => status('org.freedesktop.DBus.Properties.Get', 'org.a11y.Status', 'IsEnabled').includes('true'), 20000);
  if (!on) throw new Error('the accessibility bus did not turn accessibility on');
  // Orca follows the active window, which a window manager makes the application's.
  windowManager = start('openbox', ['--sm-disable']);

  ui = await startApp({ binary: process.env.KT_APP, screenshots: process.env.KT_E2E_SCREENSHOTS, env: withAccessibility() });
  await ui.waitEnabled(testId('login-submit'));

  orca = start('/usr/bin/python3', [SPEECH, speechLog, '--user-prefs', join(dir, 'orca')], withAccessibility());
  await ui.until('Orca to start', () => spoken().some((line) => line.includes('Screen reader on.')), 60000);

  // Each field is spoken as the focus comes to it; the page gives the first one the focus as it
  // opens, so the password field comes first.
  let from = sinceNow();
  await ui.click(testId('login-password'));
  const password = await heard(/'Password password text/, from, 'Orca to speak the password field');
  check('Orca speaks the password field by its name', password !== undefined, show(spoken().slice(from)));

  from = sinceNow();
  await ui.click(testId('login-username'));
  const username = await heard(/'Email or username entry/, from, 'Orca to speak the username field');
  check('Orca speaks the username field by its name', username !== undefined, show(spoken().slice(from)));

  // A wrong password first: the refusal takes the focus, and is spoken by its words.
  await ui.type(testId('login-username'), 'alice');
  await ui.type(testId('login-password'), 'wrong horse');
  await ui.press('Enter');
  await ui.waitFor(testId('legal-consent-dialog'));
  await ui.click(css('label:has(> [data-testid="legal-consent-terms"])'));
  from = sinceNow();
  await ui.click(testId('legal-consent-confirm'));
  await ui.waitFor(testId('form-error'));
  const refusal = await heard(/Invalid email, username or password\./, from, 'Orca to speak the refusal');
  check('Orca speaks the refused sign-in by its words', refusal !== undefined, show(spoken().slice(from)));

  // On from the refusal by keyboard: the username, then the password, typed anew.
  await ui.press('Tab', 'Tab', 'Control+a', 'Backspace', ...'correct horse', 'Enter');
  await ui.waitFor(testId('channel-microphone'));

  from = sinceNow();
  const reached = await ui.tabTo(testId('channel-microphone-playback-toggle'));
  // The name says that playback is on; the focus opens the toggle's volume panel.
  const toggle = await heard(/Disable translated speech playback toggle button expanded/, from,
    'Orca to speak the playback toggle');
  check('Orca speaks the playback toggle with its state', reached && toggle !== undefined, show(spoken().slice(from)));
} catch (error) {
  check('the screen reader scenario completed', false, error.stack ?? String(error));
} finally {
  await orca?.stop();
  if (ui) await ui.close();
  await windowManager?.stop();
  await bus?.stop();
  await settingsService?.stop();
}
console.log(`# Orca said:\n${spoken().map((line) => `#   ${line}`).join('\n')}`);
process.exit(results.failures ? 1 : 0);
