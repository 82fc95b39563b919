// An update as a user meets it: the installed application's own background check finds a signed
// release on a loopback feed before the page listens, the update card offers it all the same (and
// again on a page started long after), the user clicks Install, the download's
// progress shows on the card, and the application restarts (the same process, by exec) into the
// new build, whose screens answer again.
//   node update.mjs <kelvara-tolkaro-test> <kelvara-tolkaro-test-next>      (inside harness.sh)
import { readdirSync, readFileSync, readlinkSync, statSync } from 'node:fs';
import { dirname } from 'node:path';
import { checker, waitFor } from '../support/webdriver.mjs';
import { environOf, zombieChildrenOf } from '../support/processes.mjs';
import { NEXT_VERSION, startRelease } from '../support/update_feed.mjs';
import { attachApp, role, startApp, testId } from './ui.mjs';

const [currentBuild, nextBuild] = process.argv.slice(2);
const screenshots = process.env.KT_E2E_SCREENSHOTS;
const results = checker();
const { check } = results;

const runs = (pid, file) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`) === file;
  } catch {
    return false;
  }
};


// The file a process runs, by inode: a restart by exec into a replaced file changes it.
const runningFile = (pid) => {
  try {
    return statSync(`/proc/${pid}/exe`).ino;
  } catch {
    return undefined;
  }
};

const release = await startRelease({ currentBuild, nextBuild, holdPackage: true });
const env = { ...process.env, ...release.env, KELVARA_TEST_UPDATE_CHECK_DELAY_MS: '0' };
let first;
let second;
let appPid;
try {
  first = await startApp({ binary: release.installed, env, screenshots });
  appPid = first.appPid;
  // The check runs at once and is answered while the window is still starting, before the page
  // listens for its announcement.
  await first.waitFor(role('heading', 'Sign in to Tolkaro'));
  const card = testId('update-card');
  const offer = await first.waitForTextIn(card, `Update ${NEXT_VERSION} is ready`, 30000);
  check('the background check shows the update card with the offered version', true);
  check('the card says the update is signed', offer.includes('Signed by Kelvara and ready to install'), offer);
  // A page that starts listening long after the check was announced (here, reloaded) shows the
  // update as well.
  await first.call('POST', `${first.session}/refresh`, {});
  await first.waitFor(role('heading', 'Sign in to Tolkaro'));
  const again = await first.waitForTextIn(card, `Update ${NEXT_VERSION} is ready`, 30000).catch(() => undefined);
  check('a page started after the check was announced shows the update card', again !== undefined);
  await first.screenshot('update-card');

  const firstFile = runningFile(appPid);
  await first.click(role('button', 'Install'));
  const progress = await first.waitForTextIn(testId('update-line'), /Downloading… [1-9]\d*%/, 60000);
  check('the card shows the download\'s progress', true, progress);
  check('the button says the install is under way',
        (await first.text(testId('update-install'))) === 'Installing…' && !(await first.enabled(testId('update-install'))));
  await first.screenshot('update-downloading');
  // A process ended now (a quit, SIGTERM) would leave behind whatever carries a name here.
  const beside = readdirSync(dirname(release.installed));
  check('while the package arrives, nothing but the program has a name in its folder',
        JSON.stringify(beside) === '["kelvara-tolkaro"]', JSON.stringify(beside));
  release.finishPackage();

  // Until the restart, a failed install would show its error on the card instead.
  const outcome = await waitFor(async () => {
    if (runningFile(appPid) !== firstFile && runs(appPid, release.installed)) return 'restarted';
    const line = await first.textNow(testId('update-line')).catch(() => undefined);
    return line && !line.startsWith('Downloading') ? line : undefined;
  }, 120000);
  check('the same process restarted into a new file at the installed place', outcome === 'restarted', outcome);
  if (outcome !== 'restarted') throw new Error('the application did not restart');
  check('the file it runs is the new build', readFileSync(`/proc/${appPid}/exe`).equals(readFileSync(nextBuild)));
  // The old image's web-view processes end once the exec closes their connections; the new image
  // reaps them.
  const zombies = () => zombieChildrenOf(appPid);
  const reaped = await waitFor(() => zombies().length === 0, 30000).catch(() => false);
  check('the restarted process has no zombie children', reaped === true, JSON.stringify(zombies()));

  // The restarted process listens for automation where the first one did.
  const target = environOf(appPid).WEBKIT_INSPECTOR_SERVER;
  first.driver.kill('SIGTERM');
  first = undefined;
  second = await attachApp({ target, env, screenshots });
  await second.waitFor(role('heading', 'Sign in to Tolkaro'), 60000);
  check('the new build shows the sign-in screen', true);
  await second.type(role('textbox', 'Email or username'), 'alice');
  await second.tabTo(role('textbox', 'Password'));
  await second.press('a', 'b');
  const typed = await second.run(`return [...document.querySelectorAll('.auth-card input')].map((i) => i.value);`);
  check('the new build\'s sign-in screen takes clicks and keys', JSON.stringify(typed) === '["alice","ab"]',
        JSON.stringify(typed));
  await second.screenshot('update-restarted');
} catch (error) {
  check('the scenario ran', false, error.stack ?? String(error));
  await (second ?? first)?.screenshot('update-failure').catch(() => {});
} finally {
  first?.driver.kill('SIGTERM');
  second?.driver.kill('SIGTERM');
  if (appPid) {
    try { process.kill(appPid, 'SIGTERM'); } catch { /* already gone */ }
  }
  release.close();
}
process.exit(results.failures ? 1 : 0);
