// Two normal live channels through the application's own screens, for the benchmarks that run in
// the end-to-end harness (tests/e2e/harness.sh): signed in at the fake account service, the
// microphone transcribed and system audio translated by the fake provider.
import { css, role, testId } from '../../tests/e2e/ui.mjs';

const KEY = 'sk-bench-live-0123456789';
const toggle = (id) => css(`label:has(> [data-testid="${id}"])`);

async function choose(ui, selectTestId, option) {
  await ui.click(testId(`${selectTestId}-popover`));
  await ui.click(role('option', option));
  await ui.waitGone(testId(`${selectTestId}-listbox`));
}

// From the sign-in card to the Live tab with both channels set up and ready to start.
export async function signInAndSetUp(ui) {
  await ui.waitEnabled(testId('login-submit'));
  await ui.type(testId('login-username'), 'alice');
  await ui.type(testId('login-password'), 'correct horse');
  await ui.click(testId('login-submit'));
  await ui.waitFor(testId('legal-consent-dialog'));
  await ui.click(toggle('legal-consent-terms'));
  await ui.click(testId('legal-consent-confirm'));
  await ui.waitFor(testId('channel-microphone'));

  await ui.click(testId('tab-settings'));
  await ui.type(testId('key-input'), KEY);
  await ui.click(testId('key-save'));
  await ui.waitForTextIn(testId('key-status'), /^Configured$/);
  await choose(ui, 'routing-microphone-source', 'Desk microphone');
  await choose(ui, 'routing-system-output', 'Translated speech');

  await ui.click(testId('tab-live'));
  await ui.click(testId('channel-microphone-mode-transcribe'));
  await ui.click(toggle('channel-system-enabled'));
  await ui.click(testId('channel-system-mode-translate'));
  await choose(ui, 'channel-system-language', /^German/);
  await ui.waitGone(testId('live-setup-notice'));
}

// Starts the session and waits until both channels show "Live".
export async function startSession(ui) {
  await ui.click(testId('session-button'));
  await ui.waitForTextIn(testId('channel-microphone-status'), /^Live$/);
  await ui.waitForTextIn(testId('channel-system-status'), /^Live$/);
}

// Stops it and waits until both channels are idle.
export async function stopSession(ui) {
  await ui.click(testId('session-button'));
  await ui.waitGone(testId('channel-microphone-status'));
  await ui.waitGone(testId('channel-system-status'));
}
