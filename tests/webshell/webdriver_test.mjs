// Drives the real application through WebKitWebDriver: the page the window shows, the bridge
// from the page, local storage across a restart, and a screenshot. The base of end-to-end tests.
//   node webdriver_test.mjs <kelvara-tolkaro-test> <screenshot.png>
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { checker, startWebDriver, waitFor } from '../support/webdriver.mjs';

const [binary, screenshotPath] = process.argv.slice(2);
const results = checker();
const { check } = results;

// The test build's paint probe reports here (the benchmarks time start-up with it).
const paintLog = `${process.env.XDG_RUNTIME_DIR}/paint.jsonl`;
const { driver, call } = await startWebDriver({ env: { ...process.env, KELVARA_TEST_PAINT_LOG: paintLog } });

async function startSession() {
  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
  });
  return `/session/${session.sessionId}`;
}

// Runs `body` in the page; it gets a `done` callback as its last argument.
const runAsync = (s, body) => call('POST', `${s}/execute/async`, { script: body, args: [] });

try {
  await waitFor(() => call('GET', '/status').then((v) => v.ready));

  let s = await startSession();
  check('the window shows the app page', (await call('GET', `${s}/url`)) === 'kelvara://localhost/index.html');
  check('the page has the product title', (await call('GET', `${s}/title`)) === 'Kelvara Tolkaro');

  // Nobody is signed in and the account site cannot be reached from here: the sign-in card shows,
  // with the notice that the sign-in methods could not be loaded.
  const textOf = async (selector) => {
    const element = await call('POST', `${s}/element`, { using: 'css selector', value: selector });
    return call('GET', `${s}/element/${Object.values(element)[0]}/text`);
  };
  const title = await waitFor(async () => ((await textOf('.auth-card h1')) === 'Sign in to Tolkaro' ? 'shown' : undefined));
  check('the page shows the sign-in card', title === 'shown');
  const notice = await waitFor(async () => {
    const text = await textOf('.auth-card [role="alert"]');
    return text.includes('Could not load the available sign-in methods.') ? text : undefined;
  }, 60000);
  check('an unreachable account site shows the methods notice with Retry', notice !== undefined && notice.includes('Retry'),
        notice);

  const settle = (expression) => runAsync(s, `const done = arguments[arguments.length - 1];
    (${expression}).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`);
  const unknown = await settle("window.__KELVARA__.invoke('x', {})");
  check('an unknown command rejects with its text', unknown.ok === false && unknown.error === 'Command x not found',
        JSON.stringify(unknown));
  const badArgs = await settle("window.__KELVARA__.invoke('diagnostics_log_renderer', {})");
  check('an argument error rejects with a string', badArgs.ok === false && typeof badArgs.error === 'string' &&
        badArgs.error.length > 0, JSON.stringify(badArgs));
  const path = await settle("window.__KELVARA__.invoke('diagnostics_log_path', {})");
  check('a command resolves with its value', path.ok === true && String(path.value).endsWith('/kelvara-tolkaro.log'),
        JSON.stringify(path));

  const reported = (accept, timeoutMs) => waitFor(() => existsSync(paintLog) &&
    readFileSync(paintLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)).find(accept), timeoutMs);
  const page = 'kelvara://localhost/index.html';
  // A fresh web process on a loaded machine can take well over 20 s to paint.
  const painted = await reported((report) => report.url === page && 'paint' in report, 120000);
  check('the paint probe reports the page\'s first paint', painted && painted.paint > 0 && painted.fcp >= 0 &&
        painted.paint < Date.now() && painted.received <= painted.scriptsRun, JSON.stringify(painted));
  // With compositing (as here, for the screenshot) on a loaded machine, the frame that draws the
  // whole card can take many seconds in software OpenGL.
  const whole = await reported((report) => report.url === page && 'firstScreen' in report, 60000);
  check('the probe reports the sign-in card as the first screen, drawn after its mark', whole &&
        whole.screen === 'signed-out' && whole.marked <= whole.frame && whole.frame <= whole.firstScreen &&
        whole.firstScreen < Date.now(),
        JSON.stringify(whole ?? { marked: await call('POST', `${s}/execute/sync`,
          { script: 'return document.documentElement.dataset.firstScreen ?? null;', args: [] }) }));
  const steps = ['view made', 'window shown', 'load committed', 'load finished']
    .map((step) => readFileSync(paintLog, 'utf8').includes(`"step":"${step}"`));
  check('the probe reports the native steps of the start', steps.every(Boolean), JSON.stringify(steps));
  const methods = await reported((report) => report.command === 'auth_methods');
  check('the probe reports when the sign-in methods were asked for and answered (refused: no account site)',
        methods && methods.asked <= methods.answered && methods.ok === false, JSON.stringify(methods));

  // The test build's event feed: every payload reaches the page's listener, in order.
  const fed = await runAsync(s, `const done = arguments[arguments.length - 1];
    const bridge = window.__KELVARA__;
    const seen = [];
    const handler = bridge.transformCallback((record) => {
      seen.push(record.payload);
      if (seen.length === 3) done(seen);
    });
    setTimeout(() => done(seen), 5000);
    bridge.invoke('shell_event_listen', { event: 'test:feed', target: { kind: 'Any' }, handler })
      .then(() => bridge.invoke('test_emit_events', { event: 'test:feed', payloads: [1, { two: 2 }, 'three'], intervalMs: 5 }))
      .catch((error) => done({ error }));`);
  check('the event feed delivers every payload in order', JSON.stringify(fed) === '[1,{"two":2},"three"]', JSON.stringify(fed));
  const refused = await settle("window.__KELVARA__.invoke('test_emit_events', { event: 'test:feed' })");
  check('the event feed refuses arguments without payloads', refused.ok === false, JSON.stringify(refused));

  await call('POST', `${s}/execute/sync`, { script: "localStorage.setItem('kt-webdriver', 'kept');", args: [] });
  const png = await call('GET', `${s}/screenshot`);
  writeFileSync(screenshotPath, Buffer.from(png, 'base64'));
  check('a screenshot was taken', png.length > 1000);
  await call('DELETE', s);

  s = await startSession();
  const kept = await call('POST', `${s}/execute/sync`, { script: "return localStorage.getItem('kt-webdriver');", args: [] });
  check('local storage survives a restart', kept === 'kept', kept);
  await call('DELETE', s);
} catch (error) {
  check('the session ran', false, error.message);
} finally {
  driver.kill('SIGTERM');
}
console.log(`${results.failures} failed`);
process.exit(results.failures > 0 ? 1 : 0);
