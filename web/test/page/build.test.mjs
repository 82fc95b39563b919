import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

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
