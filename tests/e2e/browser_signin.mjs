// Browser sign-in as a user does it: on the sign-in screen the user reaches the Google button with
// the keyboard and presses Enter; the system browser (the stand-in, which signs "alice" in at the
// fake account site) hands the callback link to a second launch, and the workspace shows.
// Runs inside harness.sh.
import { existsSync, readFileSync } from 'node:fs';
import { checker } from '../support/webdriver.mjs';
import { role, startApp, testId, text } from './ui.mjs';

const results = checker();
const { check } = results;
// The browser stand-in writes what it was asked to open and the link it handed on here.
const dir = process.env.KT_E2E_DIR;
const opened = () => (existsSync(`${dir}/opened.log`) ? readFileSync(`${dir}/opened.log`, 'utf8') : '');

const ui = await startApp({ binary: process.env.KT_APP, screenshots: process.env.KT_E2E_SCREENSHOTS });
try {
  await ui.waitFor(role('heading', 'Sign in to Tolkaro'));
  const google = role('button', 'Sign in with Google');
  await ui.until('the sign-in methods', () => ui.enabled(google));
  await ui.screenshot('sign-in');

  // Keyboard only: Tab moves through the screen until the provider button has the focus.
  check('the Google button is reached with Tab', await ui.tabTo(google));
  await ui.press('Enter');

  await ui.waitFor(testId('workspace'), 30000);
  check('the workspace shows after the browser sign-in', true);
  check('the sign-in screen is gone', !(await ui.has(testId('auth-card'))));
  check('the system browser was asked for the account site\'s login page',
        opened().startsWith(`https://${process.env.KT_ACCOUNT_HOST}/login?next=`), opened());
  check('the pending notice is gone', !(await ui.has(text(/Complete Google sign-in in your browser/))));
  await ui.screenshot('workspace-after-browser-sign-in');
} catch (error) {
  check('the scenario ran', false, error.stack ?? String(error));
  await ui.screenshot('browser-sign-in-failure').catch(() => {});
} finally {
  await ui.close();
}
process.exit(results.failures ? 1 : 0);
