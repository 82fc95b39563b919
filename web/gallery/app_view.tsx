// The whole application on the fake bridge, for the WebKit tests of its screens. A browser without
// a driver that injects scripts first cannot script the fake before the page starts, so the page
// waits: the test scripts `window.__kelvaraFake`, then calls `window.__kelvaraStart()`.
import { startApplication } from '../src/app/bootstrap';
import { installFakeBridge } from '../test/fake_bridge.js';

declare global {
  interface Window { __kelvaraStart?: () => void }
}

export function holdApplication() {
  const fake = installFakeBridge(window);
  fake.handle('diagnostics_log_renderer', () => null);
  let started = false;
  window.__kelvaraStart = () => {
    if (started) return;
    started = true;
    startApplication();
  };
}
