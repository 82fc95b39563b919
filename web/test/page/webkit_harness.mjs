// Drives a built page in WebKitGTK (MiniBrowser through WebKitWebDriver), the engine the
// application ships on, under the release policy. Keys go through the driver's actions, so focus
// moves as it does for a user. Run under a display (xvfb-run -a).
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { serve } from './harness.mjs';

const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/bin/MiniBrowser'].find(existsSync);

export const KEY = {
  tab: '\uE004', enter: '\uE007', space: ' ', escape: '\uE00C', shift: '\uE008',
  pageUp: '\uE00E', pageDown: '\uE00F', end: '\uE010', home: '\uE011', up: '\uE013', down: '\uE015',
};

const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  server.on('error', reject);
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Only a hang ends a wait: long enough for a machine under any load the suite meets. */
const WAIT_LIMIT_MS = 240000;

/** Serves `dir` and starts the driver; `open()` then gives one browser session on it. With
 *  `textScale`, the desktop's large-text setting (GDK_DPI_SCALE), by which the engine zooms pages. */
export async function startWebKit(dir, { textScale } = {}) {
  const site = await serve(dir);
  const port = await freePort();
  const env = textScale === undefined ? process.env : { ...process.env, GDK_DPI_SCALE: String(textScale) };
  const zoom = textScale ?? 1;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env });
  const call = async (method, path, body) => {
    const res = await fetch(`http://127.0.0.1:${port}${path}`, {
      method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  for (let i = 0; i < 200; i++) {
    try { if ((await call('GET', '/status')).ready) break; } catch { /* not up yet */ }
    await sleep(50);
  }

  async function open(query, { width = 1100, height = 800 } = {}) {
    const { sessionId } = await call('POST', '/session', {
      capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
        // A page's own wait (see waitFor) ends itself; the driver does not cut it short.
        timeouts: { script: WAIT_LIMIT_MS + 30000 },
      } },
    });
    const s = `/session/${sessionId}`;
    const run = (script, ...args) => call('POST', `${s}/execute/sync`, { script, args });
    let wheels = 0;
    const page = {
      run,
      /** Runs `body` (page source) until it calls `done(value)`. */
      runAsync: (body, ...args) => call('POST', `${s}/execute/async`, { script: body, args }),
      /** Sizes the window so that the page's viewport is `width`×`height` CSS pixels. */
      async viewport(w, h) {
        // The window takes its size some time after it is asked: each answer is read once it holds.
        const settled = async () => {
          let last = null;
          for (let i = 0; i < 60; i++) {
            const now = await run('return [innerWidth, innerHeight];');
            if (last && now[0] === last[0] && now[1] === last[1]) return now;
            last = now;
            await sleep(50);
          }
          return last;
        };
        // Device pixels: the page's CSS pixels are zoomed, the browser's own bars are not.
        let [dw, dh] = [Math.round(w * zoom), Math.round(h * zoom)];
        for (let attempt = 0; attempt < 5; attempt++) {
          await call('POST', `${s}/window/rect`, { width: dw, height: dh });
          const inner = await settled();
          // At a zoom the page's size in CSS pixels is rounded.
          const near = zoom === 1 ? 0 : 1;
          if (Math.abs(inner[0] - w) <= near && Math.abs(inner[1] - h) <= near) {
            // Without a window manager the window under the pointer, which rests at the screen's
            // centre, has the keyboard focus, and only a focused page draws focus marks: centre it.
            const [sw, sh] = (await run('return [screen.width, screen.height];')).map((v) => v * zoom);
            await call('POST', `${s}/window/rect`, {
              width: dw, height: dh, x: Math.max(0, Math.round((sw - dw) / 2)), y: Math.max(0, Math.round((sh - dh) / 2)),
            });
            return;
          }
          dw += Math.round((w - inner[0]) * zoom);
          dh += Math.round((h - inner[1]) * zoom);
        }
        throw new Error(`the page could not be sized to ${w}×${h}`);
      },
      /** Sizes the page as the application's window of `width`×`height` device pixels shows it. */
      window: (w, h) => page.viewport(w / zoom, h / zoom),
      goto: (q) => call('POST', `${s}/url`, { url: `${site.url}/${q}` }),
      /** Waits until `expression` (page source) is truthy and answers its value. The page checks it
       *  at each change of the document and each frame, and answers the moment it holds; the
       *  time limit only ends a wait that would hang, and is no measure of how fast a page is. */
      async waitFor(expression, what, limitMs = WAIT_LIMIT_MS) {
        let value;
        try {
          value = await call('POST', `${s}/execute/async`, { script: `const done = arguments[arguments.length - 1];
            const read = () => { try { return (${expression}); } catch { return undefined; } };
            let finished = false;
            const check = () => {
              if (finished) return;
              const value = read();
              if (!value) return;
              finished = true;
              observer.disconnect();
              done(value);
            };
            const observer = new MutationObserver(check);
            observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
            const frame = () => { check(); if (!finished) requestAnimationFrame(frame); };
            frame();
            setTimeout(() => { if (!finished) { finished = true; observer.disconnect(); done(null); } }, ${limitMs});`, args: [] });
        } catch (error) {
          throw new Error(`waiting for ${what ?? expression}: ${error.message}`);
        }
        if (!value) throw new Error(`${what ?? expression} never came within ${limitMs / 1000} s`);
        return value;
      },
      /** Presses each key in turn (`KEY.*` or a character); `shift` holds Shift around them. */
      async press(keys, { shift = false } = {}) {
        const actions = [];
        if (shift) actions.push({ type: 'keyDown', value: KEY.shift });
        for (const key of [].concat(keys)) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
        if (shift) actions.push({ type: 'keyUp', value: KEY.shift });
        await call('POST', `${s}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
        await call('DELETE', `${s}/actions`);
      },
      /** Moves the mouse pointer to the viewport point (`x`, `y`). */
      async pointerTo(x, y) {
        await call('POST', `${s}/actions`, {
          actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }] }],
        });
      },
      /** Turns the mouse wheel over the viewport point (`x`, `y`), as a user scrolls. */
      async wheel(x, y, deltaY) {
        // A wheel of its own each time: the driver turns a wheel it turned before only by what it
        // lacks to the new delta.
        wheels += 1;
        await call('POST', `${s}/actions`, {
          actions: [{ type: 'wheel', id: `wheel-${wheels}`, actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY, origin: 'viewport' }] }],
        });
        // No release of the actions here: this driver releases a wheel by turning it back, at the
        // viewport's corner.
      },
      /** The focused element's test id, else its label, else its tag and class. */
      focused: () => run(`const e = document.activeElement;
        return e?.getAttribute('data-testid') ?? e?.getAttribute('aria-label')
          ?? (e ? e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ')[0] : '') : null);`),
      /** Waits for the page's finite animations (dialogs, fades) to end, then saves a screenshot. */
      async screenshot(path) {
        await page.waitFor(`document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`,
          'the animations to end');
        // Two frames, so what the page changed last is painted.
        await page.runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
        writeFileSync(path, Buffer.from(await call('GET', `${s}/screenshot`), 'base64'));
      },
      close: () => call('DELETE', s),
    };
    await page.viewport(width, height);
    if (query !== undefined) await page.goto(query);
    return page;
  }

  return {
    open,
    async close() {
      driver.kill();
      await site.close();
    },
  };
}
