// Two normal live channels for a while, through the application's own screens (run in the
// end-to-end harness, tests/e2e/harness.sh): signed in at the fake account service, the
// microphone transcribed and system audio translated by the fake provider, which answers the
// spoken clips the harness plays in a loop. Prints the UI process's resident memory once both
// channels are live and settled, every minute, and at the end.
//   node soak.mjs [MINUTES]   (default 10)
import { readFileSync } from 'node:fs';
import { css, role, startApp, testId } from '../../tests/e2e/ui.mjs';

const minutes = Number(process.argv[2] ?? '10');
const settleMs = 30000; // the first transcript rows and the web view's caches
const app = process.env.KT_APP;
const KEY = 'sk-bench-soak-0123456789';

const toggle = (id) => css(`label:has(> [data-testid="${id}"])`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function choose(ui, selectTestId, option) {
  await ui.click(testId(`${selectTestId}-popover`));
  await ui.click(role('option', option));
  await ui.waitGone(testId(`${selectTestId}-listbox`));
}

function residentMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

const ui = await startApp({ binary: app, screenshots: process.env.KT_E2E_SCREENSHOTS });
try {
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
  await ui.click(testId('session-button'));
  await ui.waitForTextIn(testId('channel-microphone-status'), /^Live$/);
  await ui.waitForTextIn(testId('channel-system-status'), /^Live$/);

  await sleep(settleMs);
  const start = residentMiB(ui.appPid);
  console.log(`both channels live; UI process resident ${start.toFixed(1)} MiB`);
  let last = start;
  for (let minute = 1; minute <= minutes; ++minute) {
    await sleep(60000);
    last = residentMiB(ui.appPid);
    const live = (await ui.text(testId('channel-microphone-status'))) + ' / ' + (await ui.text(testId('channel-system-status')));
    console.log(`  minute ${minute}: ${last.toFixed(1)} MiB (${live})`);
  }
  const rows = await ui.run('return document.querySelectorAll(\'[data-testid="transcript-row"]\').length');
  console.log(`soak: ${minutes} min, two live channels: UI process ${start.toFixed(1)} -> ${last.toFixed(1)} MiB ` +
              `(${(last - start >= 0 ? '+' : '')}${(last - start).toFixed(1)} MiB; ${rows} transcript rows)`);
  await ui.click(testId('session-button'));
  await ui.waitGone(testId('channel-microphone-status'));
} finally {
  await ui.close();
}
