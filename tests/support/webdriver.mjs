// What the scripts that drive the real application through WebKitWebDriver share: the check
// lines they print, a free loopback port, the driver's HTTP calls and polling.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export function checker() {
  let failures = 0;
  return {
    check(what, ok, detail = '') {
      console.log(`${ok ? 'ok  ' : 'FAIL'} - ${what}${ok ? '' : ` (${detail})`}`);
      if (!ok) failures++;
    },
    get failures() {
      return failures;
    },
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A WebDriver call against the driver at `base`; answers the reply's value or throws its error.
export function driverCall(base) {
  return async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
}

// Polls `fn` until it answers something truthy; an error is rethrown only once the time is up.
export async function waitFor(fn, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    if (Date.now() > deadline) return undefined;
    await sleep(100);
  }
}

// Starts WebKitWebDriver on a free port; the caller ends `driver`.
export async function startWebDriver({ args = [], env = process.env } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, ...args], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  return { driver, call: driverCall(`http://127.0.0.1:${port}`) };
}
