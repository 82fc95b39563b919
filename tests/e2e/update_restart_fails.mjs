// An install whose restart cannot start what was installed: the feed offers a signed package that
// is no program, the user installs it from the card, the exec fails, and the application stays on
// screen, in the same process and image, saying that the update is installed and that it must be
// started again.
//   node update_restart_fails.mjs <kelvara-tolkaro-test>      (inside harness.sh)
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checker } from '../support/webdriver.mjs';
import { NEXT_VERSION, startRelease } from '../support/update_feed.mjs';
import { role, startApp, testId } from './ui.mjs';

const [currentBuild] = process.argv.slice(2);
const screenshots = process.env.KT_E2E_SCREENSHOTS;
const results = checker();
const { check } = results;

// The inode of the file a process runs: an exec into the installed file would change it.
const runningFile = (pid) => {
  try {
    return statSync(`/proc/${pid}/exe`).ino;
  } catch {
    return undefined;
  }
};

const scratch = mkdtempSync(join(tmpdir(), 'kt-unstartable-'));
const unstartable = join(scratch, 'not-a-program');
writeFileSync(unstartable, 'a signed release that no kernel can start\n');
const release = await startRelease({ currentBuild, nextBuild: unstartable });
const env = { ...process.env, ...release.env, KELVARA_TEST_UPDATE_CHECK_DELAY_MS: '0' };
let app;
// Calls a command from the page as its bridge does; a call that never answers shows as such
// long before the driver's own script time-out.
const ask = (command) => app.run(`
  const [command] = arguments;
  const never = new Promise((resolve) => setTimeout(() => resolve('no answer in 60 s'), 60000));
  const call = window.__KELVARA__.invoke(command, {})
    .then((value) => 'answered: ' + JSON.stringify(value), (error) => 'failed: ' + String(error?.message ?? error));
  return Promise.race([call, never]);`, command);

try {
  app = await startApp({ binary: release.installed, env, screenshots });
  const { appPid } = app;
  await app.waitFor(role('heading', 'Sign in to Tolkaro'));
  await app.waitForTextIn(testId('update-card'), `Update ${NEXT_VERSION} is ready`, 30000);
  const image = runningFile(appPid);
  await app.click(role('button', 'Install'));

  const said = 'The update is installed. Close the application and start it again.';
  const line = await app.waitForTextIn(testId('update-line'), said, 120000).catch(() => undefined);
  check('the card says that the update is installed and the application must be started again', line === said,
        line ?? 'the card never said it');
  check('the card offers no second install',
        await app.run(`return document.querySelector('[data-testid="update-install"]') === null;`));
  check('the process runs on from the image it started with', runningFile(appPid) === image);
  check('the installed file is the new release', readFileSync(release.installed).equals(readFileSync(unstartable)));
  await app.screenshot('update-restart-failed');

  // The process runs on with nothing pending and the update lock free: both commands answer.
  const second = await ask('install_app_update');
  check('a second install is answered that nothing waits', second === 'failed: There is no verified update ready to download.',
        second);
  const asked = await ask('check_app_update');
  check('a check answers, offering the installed release to the older process',
        asked.startsWith(`answered: {"available":true,"currentVersion":`) && asked.includes(`"version":"${NEXT_VERSION}"`), asked);

  await app.type(role('textbox', 'Email or username'), 'alice');
  const typed = await app.run(`return document.querySelector('.auth-card input').value;`);
  check('the window still takes keys', typed === 'alice', typed);
} catch (error) {
  check('the scenario ran', false, error.stack ?? String(error));
  await app?.screenshot('update-restart-failed-failure').catch(() => {});
} finally {
  app?.driver.kill('SIGTERM');
  if (app?.appPid) {
    try { process.kill(app.appPid, 'SIGTERM'); } catch { /* already gone */ }
  }
  release.close();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(results.failures ? 1 : 0);
