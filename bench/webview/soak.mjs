// Two normal live channels for a while, through the application's own screens (run in the
// end-to-end harness, tests/e2e/harness.sh): signed in at the fake account service, the
// microphone transcribed and system audio translated by the fake provider, which answers the
// spoken clips the harness plays in a loop. Prints the UI process's resident memory once both
// channels are live and settled, every minute, and at the end.
//   node soak.mjs [MINUTES]   (default 10)
import { readFileSync } from 'node:fs';
import { startApp, testId } from '../../tests/e2e/ui.mjs';
import { signInAndSetUp, startSession, stopSession } from './live_channels.mjs';

const minutes = Number(process.argv[2] ?? '10');
const settleMs = 30000; // the first transcript rows and the web view's caches
const app = process.env.KT_APP;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function residentMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

const ui = await startApp({ binary: app, screenshots: process.env.KT_E2E_SCREENSHOTS });
try {
  await signInAndSetUp(ui);
  await startSession(ui);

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
  await stopSession(ui);
} finally {
  await ui.close();
}
