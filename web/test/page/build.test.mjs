import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

// The shell embeds exactly what the build writes, so its layout is part of the contract.
const dist = fileURLToPath(new URL('../../test-results/dist/app', import.meta.url));

test('the build writes one page, one script module and one style sheet that loads nothing by URL', async () => {
  const top = (await readdir(dist)).sort();
  assert.deepEqual(top, ['assets', 'index.html']);
  const assets = await readdir(`${dist}/assets`);
  assert.equal(assets.length, 2);
  const script = assets.find((n) => /^index-[\w-]{8}\.js$/.test(n));
  const sheet = assets.find((n) => /^index-[\w-]{8}\.css$/.test(n));
  assert.ok(script && sheet, `assets ${assets.join(', ')}`);

  const css = await readFile(`${dist}/assets/${sheet}`, 'utf8');
  assert.equal(css.includes('url('), false);
  assert.equal(/@import|@font-face/.test(css), false);

  const html = await readFile(`${dist}/index.html`, 'utf8');
  const scriptTag = html.indexOf(`<script type="module" crossorigin src="/assets/${script}"></script>`);
  const linkTag = html.indexOf(`<link rel="stylesheet" crossorigin href="/assets/${sheet}">`);
  assert.ok(scriptTag > 0 && linkTag > scriptTag, 'module script in the head before the style sheet');
  assert.equal(html.indexOf('</head>') > linkTag, true);
  assert.equal((html.match(/<script/g) ?? []).length, 1, 'no inline script');
  assert.equal(/<style|style=/.test(html), false, 'no inline style');
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
});

test('the script needs no eval, which the page policy refuses', async () => {
  const [script] = (await readdir(`${dist}/assets`)).filter((n) => n.endsWith('.js'));
  const js = await readFile(`${dist}/assets/${script}`, 'utf8');
  assert.equal(/\beval\(|new Function\(/.test(js), false);
});

// Vite's own progress lines; anything else a build prints is news to whoever runs it.
const PROGRESS = [
  /^vite v[\d.]+ building client environment for production\.\.\.$/, /^transforming\.\.\.$/, /^✓ \d+ modules transformed\.$/,
  /^rendering chunks\.\.\.$/, /^computing gzip size\.\.\.$/, /^\S+\s+[\d.]+ kB │ gzip:\s+[\d.]+ kB$/, /^✓ built in [\d.]+m?s$/,
];

test('a clean build of the app and of the gallery prints nothing but its progress', async () => {
  const web = fileURLToPath(new URL('../..', import.meta.url));
  const out = await mkdtemp(join(tmpdir(), 'kt-build-'));
  try {
    for (const config of ['vite.config.ts', 'vite.gallery.config.ts']) {
      const { stdout, stderr } = await promisify(execFile)(join(web, 'node_modules/.bin/vite'),
        ['build', '-c', config, '--outDir', join(out, config), '--emptyOutDir'], { cwd: web, env: { ...process.env, NO_COLOR: '1' } });
      const lines = `${stdout}\n${stderr}`.split('\n').map((l) => l.trim()).filter(Boolean);
      assert.deepEqual(lines.filter((line) => !PROGRESS.some((p) => p.test(line))), [], config);
    }
  } finally {
    await rm(out, { recursive: true, force: true });
  }
});
