// The application's test build under WebKitWebDriver, for the benchmarks that run in its page.
import { startWebDriver, waitFor } from '../../tests/support/webdriver.mjs';

// Starts the driver and one session of `binary`; `run(body)` runs an async script in the page
// (it ends with `done(value)`) and answers the value. The caller calls `end()`; the application
// is a child of `driver`.
export async function drivenApp(binary, { scriptTimeoutMs = 300000 } = {}) {
  const { driver, call } = await startWebDriver();
  try {
    await waitFor(() => call('GET', '/status').then((v) => v.ready));
    const session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    const s = `/session/${session.sessionId}`;
    await call('POST', `${s}/timeouts`, { script: scriptTimeoutMs });
    await waitFor(async () => (await call('GET', `${s}/url`)).startsWith('kelvara://'));
    const run = (body, args = []) => call('POST', `${s}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        (async () => { ${body} })().catch((error) => done({ error: String((error && error.message) || error) }));`,
      args,
    });
    const end = async () => {
      await call('DELETE', s).catch(() => {});
      driver.kill('SIGTERM');
    };
    return { call, session: s, run, end, driver };
  } catch (error) {
    driver.kill('SIGTERM');
    throw error;
  }
}
