// The real install: a copy of the application in a private folder checks a signed feed on a
// loopback HTTPS server, downloads and verifies a second build that reports another version,
// replaces itself and restarts by exec; the restarted process (same id) answers
// check_app_update with the new version. Keys and certificate are made here, with the minisign
// and openssl tools. Runs inside webshell-session.sh.
// The install is started from the page's update card, which the check's "update:available" shows.
//   node install_test.mjs <kelvara-tolkaro-test> <kelvara-tolkaro-test-next> [card-screenshot.png]
import { execFileSync } from 'node:child_process';
import { readFileSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checker, startWebDriver, waitFor as waitUntil } from '../support/webdriver.mjs';
import { environOf, filesOf, zombieChildrenOf } from '../support/processes.mjs';
import { startRelease } from '../support/update_feed.mjs';

const [currentBuild, nextBuild, screenshotPath] = process.argv.slice(2);
const results = checker();
const { check } = results;
const waitFor = (fn, timeoutMs = 30000) => waitUntil(fn, timeoutMs);

// --- the release: keys, the signed package, the feed and its server ---------------------------
const release = await startRelease({ currentBuild, nextBuild });
const { dir, installed } = release;

// --- the application, driven through WebKitWebDriver -------------------------------------------
const env = { ...process.env, ...release.env };
const drivers = [];
async function startDriver(extra = []) {
  const { driver, call } = await startWebDriver({ args: extra, env });
  drivers.push(driver);
  await waitFor(() => call('GET', '/status').then((v) => v.ready));
  return { driver, call };
}

const invokeScript = (command) => `const done = arguments[arguments.length - 1];
  window.__KELVARA__.invoke('${command}', {}).then((value) => done({ ok: true, value: JSON.stringify(value) }),
                                                  (error) => done({ ok: false, error }));`;
const childOf = (pid) => Number(execFileSync('pgrep', ['-P', String(pid)]).toString().trim().split('\n')[0]);

let appPid;
try {
  const first = await startDriver();
  const session = await first.call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: installed, args: ['--automation'] } } },
  });
  const s = `/session/${session.sessionId}`;
  appPid = childOf(first.driver.pid);
  // Once the page's screen shows, it listens: the check's announcement reaches it.
  await waitFor(() => first.call('POST', `${s}/element`, { using: 'css selector', value: '.auth-card' }));
  const before = await first.call('POST', `${s}/execute/async`, { script: invokeScript('check_app_update'), args: [] });
  check('the installed build finds the signed update', before.ok && before.value ===
    '{"available":true,"currentVersion":"0.1.5","version":"0.2.0","notes":"The next build"}', JSON.stringify(before));

  const find = async (testId) => {
    const element = await first.call('POST', `${s}/element`, { using: 'css selector', value: `[data-testid="${testId}"]` });
    return Object.values(element)[0];
  };
  const card = await waitFor(() => find('update-card'));
  check('the check shows the update card', card !== undefined);
  const cardText = card ? await first.call('GET', `${s}/element/${card}/text`) : '';
  check('the card names the offered version', cardText.includes('0.2.0'), cardText);
  if (screenshotPath) writeFileSync(screenshotPath, Buffer.from(await first.call('GET', `${s}/screenshot`), 'base64'));

  // What a fresh start holds once its first screen is up.
  const freshFiles = filesOf(appPid);
  const inode = statSync(installed).ino;
  await first.call('POST', `${s}/element/${await find('update-install')}/click`, {});
  const replaced = await waitFor(() => statSync(installed).ino !== inode, 120000);
  check('the program was replaced by a new file', replaced === true);
  check('the new file is the signed build', readFileSync(installed).equals(readFileSync(nextBuild)));
  check('the new file is executable', (statSync(installed).mode & 0o777) === 0o755);
  check('nothing is left beside it', execFileSync('ls', ['-A', join(dir, 'bin')]).toString().trim() === 'kelvara-tolkaro');
  const restarted = await waitFor(() => readlinkSync(`/proc/${appPid}/exe`) === installed, 60000);
  check('the same process now runs the new file (exec)', restarted === true, readlinkSync(`/proc/${appPid}/exe`));

  // The restarted process listens for automation where the first one did; a second driver
  // attaches to it there.
  const inspector = environOf(appPid).WEBKIT_INSPECTOR_SERVER;
  check('the restarted process kept its automation address', Boolean(inspector), inspector);
  first.driver.kill('SIGTERM');
  const second = await startDriver([`--target=${inspector}`]);
  const attached = await waitFor(() => second.call('POST', '/session', { capabilities: {} }), 60000);
  const t = `/session/${attached.sessionId}`;
  const after = await waitFor(async () => {
    const answer = await second.call('POST', `${t}/execute/async`, { script: invokeScript('check_app_update'), args: [] });
    return answer.ok ? answer : undefined;
  }, 60000);
  check('the restarted process reports the new version', after !== undefined && after.value ===
    '{"available":false,"currentVersion":"0.2.0","version":null,"notes":null}', JSON.stringify(after));
  // The old image's descriptors are not carried over: once up, it holds the files a fresh start holds.
  const sameFiles = () => JSON.stringify(filesOf(appPid)) === JSON.stringify(freshFiles);
  const settled = await waitFor(sameFiles, 30000).catch(() => false);
  check('the restarted process holds the files a fresh start holds', settled === true,
    JSON.stringify({ fresh: freshFiles, restarted: filesOf(appPid) }));
  // The old image's web-view processes end once the exec closes their connections; the new image
  // reaps them.
  const zombies = () => zombieChildrenOf(appPid);
  const reaped = await waitFor(() => zombies().length === 0, 30000).catch(() => false);
  check('the restarted process has no zombie children', reaped === true, JSON.stringify(zombies()));
} catch (error) {
  check('the install ran', false, error.stack);
} finally {
  for (const driver of drivers) driver.kill('SIGTERM');
  if (appPid) {
    try { process.kill(appPid, 'SIGTERM'); } catch { /* already gone */ }
  }
  release.close();
}
console.log(`${results.failures} failed`);
process.exit(results.failures > 0 ? 1 : 0);
