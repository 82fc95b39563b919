// Serves a built page on 127.0.0.1 under the release content-security policy and drives it in
// Debian's Chromium. Every page records its errors and policy violations; tests assert there are none.
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { installFakeBridge } from '../fake_bridge.js';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

/** The release policy with the bundle's script hash appended to script-src, as the shell sends it. */
export function releasePolicy(scriptHashes) {
  return [
    "default-src 'self'",
    `script-src 'self'${scriptHashes.map((h) => ` ${h}`).join('')}`,
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self'",
    "connect-src 'self'",
    "object-src 'none'",
    "base-uri 'self'",
    "frame-ancestors 'none'",
    "form-action 'none'",
  ].join('; ');
}

export async function serve(dir) {
  const assets = await readdir(join(dir, 'assets'));
  const hashes = [];
  for (const name of assets.filter((n) => n.endsWith('.js'))) {
    const digest = createHash('sha256').update(await readFile(join(dir, 'assets', name))).digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  const policy = releasePolicy(hashes);
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dir, path);
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(dir, 'index.html');
      body = await readFile(file);
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type === 'text/html') headers['content-security-policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, policy, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  const profile = await mkdtemp(join(tmpdir(), 'kt-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1100, height: 800 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A page with the fake bridge answering `responses`, a frozen Object.prototype and error capture.
 * `setup` is page source run after the fake is installed, to script it further (`fake` is in scope).
 */
export async function openPage(context, url, { responses = {}, reducedMotion, setup = '' } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  await page.addInitScript({
    content: `(${installFakeBridge.toString()})(window);
      for (const [cmd, value] of Object.entries(${JSON.stringify(responses)})) window.__kelvaraFake.handle(cmd, () => value);
      { const fake = window.__kelvaraFake; ${setup} }
      window.__kuiViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__kuiViolations.push(e.violatedDirective + ' ' + e.blockedURI));
      Object.freeze(Object.prototype);`,
  });
  if (reducedMotion) await page.emulateMedia({ reducedMotion });
  await page.goto(url);
  return {
    page,
    async problems() {
      const violations = await page.evaluate(() => window.__kuiViolations ?? []);
      return [...problems, ...violations.map((v) => `csp: ${v}`)];
    },
  };
}
