// A smoke run of the kit gallery in WebKitGTK (MiniBrowser driven through WebKitWebDriver), the
// engine the application ships on: the page renders with no error under the release policy, the
// theme reaches <html>, and a screenshot is written for review. Run under a display (xvfb-run -a).
//   node test/page/webkit_smoke.mjs <built gallery dir> <screenshot.png>
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import { serve } from './harness.mjs';

const [galleryDir = fileURLToPath(new URL('../../test-results/dist/gallery', import.meta.url)),
  screenshotPath = 'test-results/gallery-webkit.png', query = ''] = process.argv.slice(2);
// With a query of ?view=workspace&demo the workspace is checked instead of the gallery.
const workspace = query.includes('view=workspace');
const browser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/bin/MiniBrowser'].find(existsSync);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const freePort = () => new Promise((resolve) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
});

const site = await serve(galleryDir);
const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
const call = async (method, path, body) => {
  const res = await fetch(`http://127.0.0.1:${port}${path}`, {
    method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
};

let failed = false;
try {
  for (let i = 0; i < 100; i++) {
    try { if ((await call('GET', '/status')).ready) break; } catch { /* not up yet */ }
    await sleep(100);
  }
  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] } } },
  });
  const s = `/session/${session.sessionId}`;
  await call('POST', `${s}/url`, { url: `${site.url}/${query}` });
  await sleep(1500);
  const state = await call('POST', `${s}/execute/sync`, {
    script: `return {
      gallery: !!document.querySelector('[data-testid="gallery"]'),
      workspace: !!document.querySelector('[data-testid="workspace"]'),
      panels: document.querySelectorAll('.channel-panel').length,
      blur: CSS.supports('backdrop-filter', 'blur(2px)') || CSS.supports('-webkit-backdrop-filter', 'blur(2px)'),
      primary: getComputedStyle(document.documentElement).getPropertyValue('--kui-primary-base').trim(),
      buttons: document.querySelectorAll('.kui-button').length,
      colorMix: CSS.supports('color', 'color-mix(in srgb, red 50%, blue)'),
      inert: 'inert' in HTMLElement.prototype,
    };`,
    args: [],
  });
  console.log(JSON.stringify(state));
  failed = workspace
    ? !state.workspace || state.panels !== 2 || state.primary !== '#7c3aed'
    : !state.gallery || state.primary !== '#7c3aed' || state.buttons < 40;
  writeFileSync(screenshotPath, Buffer.from(await call('GET', `${s}/screenshot`), 'base64'));
  await call('DELETE', s);
} catch (error) {
  console.error(error);
  failed = true;
} finally {
  driver.kill();
  await site.close();
}
process.exit(failed ? 1 : 0);
