// Drives the real application's window as a user does, through WebKitWebDriver.
//
//   import { startApp, testId, role, text, label } from './ui.mjs';
//   const ui = await startApp({ binary, env, screenshots: 'build/tests/e2e/screenshots' });
//   await ui.waitFor(text('Sign in to Tolkaro'));            // waits; throws naming what it awaited
//   await ui.type(label('Email or username'), 'alice');       // clicks into the field, then types
//   await ui.press('Tab', 'Enter');                           // keys go to the focused element
//   await ui.tabTo(role('button', 'Sign in'));                // Tab until it has the focus
//   await ui.click(role('button', 'Sign in'));
//   await ui.waitGone(testId('auth-card'));
//   await ui.screenshot('workspace');                         // <screenshots>/workspace.png
//   await ui.close();                                         // ends the session and the driver
//
// Targets: testId(id), role(role, name?), text(visible text), label(field label), css(selector).
// A name or text is matched whole (spaces folded); a RegExp matches a part. Only shown elements
// count. Every call finds its element anew, so a re-rendered screen never leaves a stale handle.
// `attachApp({ target })` drives an application already listening for automation (an update's
// restart). `ui.run(body, ...args)` reads from the page; acting is left to clicks and keys.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, startWebDriver, waitFor as poll } from '../support/webdriver.mjs';

export const WINDOW = { width: 860, height: 680 };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'; // the W3C web element identifier
const KEYS = {
  Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Space: '\uE00D', Backspace: '\uE003', Delete: '\uE017',
  ArrowUp: '\uE013', ArrowDown: '\uE015', ArrowLeft: '\uE012', ArrowRight: '\uE014', Home: '\uE011', End: '\uE010',
  Shift: '\uE008', Control: '\uE009',
};

const matcher = (value) => (value instanceof RegExp ? { source: value.source, flags: value.flags } : { whole: value });
export const testId = (id) => ({ kind: 'testId', value: id, describe: `data-testid "${id}"` });
export const css = (selector) => ({ kind: 'css', value: selector, describe: `"${selector}"` });
export const text = (value) => ({ kind: 'text', match: matcher(value), describe: `the text ${show(value)}` });
export const label = (value) => ({ kind: 'label', match: matcher(value), describe: `the field ${show(value)}` });
export const role = (name, accessibleName) => ({
  kind: 'role', value: name, match: accessibleName === undefined ? undefined : matcher(accessibleName),
  describe: `the ${name}${accessibleName === undefined ? '' : ` ${show(accessibleName)}`}`,
});
function show(value) {
  return value instanceof RegExp ? String(value) : `"${value}"`;
}

// Runs in the page: the shown elements that match the target, innermost first.
const FIND = `const [target] = arguments;
  const fold = (s) => (s ?? '').replace(/\\s+/g, ' ').trim();
  const matches = (s) => {
    const m = target.match;
    if (!m) return true;
    return m.source !== undefined ? new RegExp(m.source, m.flags).test(fold(s)) : fold(s) === fold(m.whole);
  };
  const shown = (el) => {
    if (!el.isConnected || el.getClientRects().length === 0) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none' && !el.closest('[aria-hidden="true"]');
  };
  const implicitRole = (el) => {
    const tag = el.localName;
    const type = (el.getAttribute('type') ?? 'text').toLowerCase();
    if (tag === 'button' || (tag === 'input' && ['button', 'submit', 'reset'].includes(type))) return 'button';
    if (tag === 'a' && el.hasAttribute('href')) return 'link';
    if (tag === 'input' && type === 'checkbox') return 'checkbox';
    if (tag === 'input' && type === 'radio') return 'radio';
    if (tag === 'input' && type === 'range') return 'slider';
    if (tag === 'input' || tag === 'textarea') return 'textbox';
    if (tag === 'select') return 'combobox';
    if (/^h[1-6]$/.test(tag)) return 'heading';
    if (tag === 'dialog') return 'dialog';
    if (tag === 'ul' || tag === 'ol') return 'list';
    if (tag === 'li') return 'listitem';
    return '';
  };
  const byIds = (ids) => ids.split(/\\s+/).map((id) => document.getElementById(id)?.innerText ?? '').join(' ');
  const nameOf = (el) => el.getAttribute('aria-label')
    || (el.getAttribute('aria-labelledby') && byIds(el.getAttribute('aria-labelledby')))
    || (el.labels && [...el.labels].map((l) => l.innerText).join(' '))
    || el.innerText || el.getAttribute('title') || el.getAttribute('placeholder') || el.getAttribute('alt') || '';
  let found = [];
  if (target.kind === 'testId') found = [...document.querySelectorAll('[data-testid="' + CSS.escape(target.value) + '"]')];
  else if (target.kind === 'css') found = [...document.querySelectorAll(target.value)];
  else if (target.kind === 'role') {
    found = [...document.querySelectorAll('*')]
      .filter((el) => (el.getAttribute('role') ?? implicitRole(el)) === target.value && matches(nameOf(el)));
  } else if (target.kind === 'label') {
    found = [...document.querySelectorAll('input, textarea, select, [role="textbox"], [role="combobox"]')]
      .filter((el) => matches(el.getAttribute('aria-label')
        || (el.getAttribute('aria-labelledby') && byIds(el.getAttribute('aria-labelledby')))
        || (el.labels && [...el.labels].map((l) => l.innerText).join(' ')) || el.getAttribute('placeholder')));
  } else if (target.kind === 'text') {
    const all = [...document.body.querySelectorAll('*')].filter((el) => matches(el.innerText));
    found = all.filter((el) => !all.some((other) => other !== el && el.contains(other)));
  }
  return found.filter(shown);`;

const childOf = (pid) => {
  try {
    return Number(execFileSync('pgrep', ['-P', String(pid)]).toString().trim().split('\n')[0]);
  } catch {
    return undefined;
  }
};

// A process that has ended but is not yet reaped counts as gone.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// A script that waits for the engine's frames (a screenshot's two) may wait long for the first
// frame on a loaded machine drawing through software GL: more than the driver's default 30 s.
const SCRIPT_TIMEOUT_MS = 180000;

// Starts the application (the test build, with automation on) under a new driver; the window
// is set to the size the screens are designed for.
export async function startApp({ binary, args = [], env = process.env, screenshots, window = WINDOW } = {}) {
  const { driver, call } = await startWebDriver({ env });
  try {
    await poll(() => call('GET', '/status').then((v) => v.ready));
    const session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } },
    });
    const ui = makeUi({ driver, call, s: `/session/${session.sessionId}`, screenshots, appPid: childOf(driver.pid) });
    await call('POST', `${ui.session}/timeouts`, { script: SCRIPT_TIMEOUT_MS });
    await ui.until('the page', async () => (await call('GET', `${ui.session}/url`)).startsWith('kelvara://'));
    await ui.resize(window);
    return ui;
  } catch (error) {
    driver.kill('SIGTERM');
    throw error;
  }
}

// Attaches to an application already listening for automation at `target` (host:port).
export async function attachApp({ target, env = process.env, screenshots, window = WINDOW, timeoutMs = 60000 }) {
  const { driver, call } = await startWebDriver({ args: [`--target=${target}`], env });
  try {
    await poll(() => call('GET', '/status').then((v) => v.ready));
    const session = await poll(() => call('POST', '/session', { capabilities: {} }), timeoutMs);
    if (!session) throw new Error(`no application answered at ${target}`);
    const ui = makeUi({ driver, call, s: `/session/${session.sessionId}`, screenshots });
    await call('POST', `${ui.session}/timeouts`, { script: SCRIPT_TIMEOUT_MS });
    await ui.resize(window);
    return ui;
  } catch (error) {
    driver.kill('SIGTERM');
    throw error;
  }
}

function makeUi({ driver, call, s, screenshots, appPid }) {
  const ref = (id) => ({ [ELEMENT]: id });
  const idOf = (element) => element[ELEMENT];

  const ui = {
    driver, call, session: s, appPid,
    timeoutMs: 20000,

    // Polls `fn` until it answers something truthy; throws naming `what` when the time is up.
    async until(what, fn, timeoutMs = ui.timeoutMs) {
      let last;
      const value = await poll(async () => {
        try {
          return await fn();
        } catch (error) {
          last = error;
          throw error;
        }
      }, timeoutMs).catch((error) => { last = error; });
      if (value) return value;
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    },

    async resize({ width, height }) {
      await call('POST', `${s}/window/rect`, { width, height });
    },

    // Reads from the page: `body` is a function body; its arguments are `args`.
    run(body, ...args) {
      return call('POST', `${s}/execute/sync`, { script: body, args });
    },

    // The shown elements matching `target` now (element ids), innermost first; none is [].
    async findAll(target) {
      return (await ui.run(FIND, target)).map(idOf);
    },
    async find(target) {
      return (await ui.findAll(target))[0];
    },
    async has(target) {
      return (await ui.find(target)) !== undefined;
    },
    waitFor(target, timeoutMs) {
      return ui.until(target.describe, () => ui.find(target), timeoutMs);
    },
    waitGone(target, timeoutMs) {
      return ui.until(`${target.describe} to go`, async () => !(await ui.has(target)), timeoutMs);
    },

    async text(target) {
      return call('GET', `${s}/element/${await ui.waitFor(target)}/text`);
    },
    // The element's text now, or undefined while it is not shown.
    async textNow(target) {
      const id = await ui.find(target);
      return id === undefined ? undefined : call('GET', `${s}/element/${id}/text`);
    },
    // Waits until the element's text includes `part` (a string or a RegExp) and answers the text.
    waitForTextIn(target, part, timeoutMs) {
      return ui.until(`${target.describe} to show ${show(part)}`, async () => {
        const id = await ui.find(target);
        if (!id) return undefined;
        const now = await call('GET', `${s}/element/${id}/text`);
        return (part instanceof RegExp ? part.test(now) : now.includes(part)) ? now : undefined;
      }, timeoutMs);
    },
    async attribute(target, name) {
      return call('GET', `${s}/element/${await ui.waitFor(target)}/attribute/${name}`);
    },
    async enabled(target) {
      return call('GET', `${s}/element/${await ui.waitFor(target)}/enabled`);
    },

    // The element once it is shown and enabled.
    waitEnabled(target, timeoutMs) {
      return ui.until(`${target.describe} to be enabled`, async () => {
        const found = await ui.find(target);
        return found && (await call('GET', `${s}/element/${found}/enabled`)) ? found : undefined;
      }, timeoutMs);
    },
    // Clicks the element once it is shown and enabled (a disabled button is waited for).
    async click(target, timeoutMs) {
      await call('POST', `${s}/element/${await ui.waitEnabled(target, timeoutMs)}/click`, {});
    },
    // Clicks into the field once it is enabled and types; `clear` first selects what it holds
    // and deletes it, as a user would (the driver's own clear goes unseen by the page's state).
    async type(target, value, { clear = false } = {}) {
      const id = await ui.waitEnabled(target);
      await call('POST', `${s}/element/${id}/click`, {});
      if (clear) await ui.press('Control+a', 'Backspace');
      await call('POST', `${s}/element/${id}/value`, { text: value });
    },
    // Presses keys one after another on whatever has the focus: 'Tab', 'Enter', 'Escape', ...
    // A chord is 'Shift+Tab'.
    async press(...keys) {
      const actions = [];
      for (const key of keys) {
        const parts = key.split('+').map((part) => KEYS[part] ?? part);
        for (const part of parts) actions.push({ type: 'keyDown', value: part });
        for (const part of parts.reverse()) actions.push({ type: 'keyUp', value: part });
      }
      await call('POST', `${s}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await call('DELETE', `${s}/actions`);
    },
    // Whether the focus is on an element matching `target`.
    isFocused(target) {
      return ui.run(`return (function () { ${FIND} }).apply(null, arguments).includes(document.activeElement);`, target);
    },
    // Presses Tab (or `key`) until the focus is on `target`; answers whether it got there.
    async tabTo(target, { key = 'Tab', most = 25 } = {}) {
      for (let i = 0; i < most; i++) {
        if (await ui.isFocused(target)) return true;
        await ui.press(key);
      }
      return ui.isFocused(target);
    },
    // What has the focus: its tag, role, test id and text, for checks of keyboard use.
    focused() {
      return ui.run(`const el = document.activeElement;
        return el ? { tag: el.localName, role: el.getAttribute('role'), testId: el.dataset?.testid ?? null,
                      text: (el.innerText || el.getAttribute('aria-label') || '').trim() } : null;`);
    },

    // Saves the window's page as <screenshots>/<name>.png and answers the path; without a
    // screenshot folder it does nothing. The driver's snapshot leaves out whatever is drawn
    // through a backdrop filter (the display shows it), so the filters are off while it is taken.
    async screenshot(name) {
      if (!screenshots) return undefined;
      mkdirSync(screenshots, { recursive: true });
      const path = join(screenshots, `${name}.png`);
      await ui.run(`const style = document.createElement('style');
        style.id = 'kt-e2e-snapshot';
        style.textContent = '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
        document.head.append(style);`);
      try {
        // Two frames, so what the page now holds has been painted.
        await call('POST', `${s}/execute/async`, {
          script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', args: [],
        });
        writeFileSync(path, Buffer.from(await call('GET', `${s}/screenshot`), 'base64'));
      } finally {
        await ui.run("document.getElementById('kt-e2e-snapshot')?.remove();");
      }
      return path;
    },

    // Ends the session (which closes the application) and the driver.
    async close() {
      try {
        await call('DELETE', s);
      } catch {
        // The application may be gone already.
      }
      if (appPid) await poll(() => !running(appPid), 10000);
      else await sleep(1000);
      driver.kill('SIGTERM');
    },
  };
  return ui;
}
