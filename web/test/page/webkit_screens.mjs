// The screens in WebKitGTK, the engine the application ships on, driven by keyboard as a user
// would: focus order and focus marks, right-to-left values, the sizes the window can take.
//   xvfb-run -a node --test test/page/webkit_screens.mjs   (after the gallery build)
// Screenshots of the states reviewed by eye go to test-results/webkit-*.png.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { KEY, startWebKit } from './webkit_harness.mjs';

const galleryDir = process.env.KT_GALLERY_DIR ?? fileURLToPath(new URL('../../test-results/dist/gallery', import.meta.url));
const shots = fileURLToPath(new URL('../../test-results', import.meta.url));
mkdirSync(shots, { recursive: true });

const METHODS = {
  email_password_allowed: true, allowed_oauth_providers: ['google', 'github', 'yandex'],
  oauth_client_ids: { github: 'gh-client', google: 'g-client', yandex: 'y-client' }, country_known: true, allowed_email_domains: [],
};
const DOCUMENTS = [
  { documentSlug: 'terms', title: 'Terms of Service', version: '2026-01', language: 'en', requiredForRegistration: true },
  { documentSlug: 'privacy', title: 'Privacy Policy', version: '3', language: 'en', requiredForRegistration: true },
];
const SETTINGS_KEY = 'kelvara-tolkaro:workspace-settings:v3';

// Page source shared by the checks below.
const PAGE_HELPERS = `
  const byTest = (id) => document.querySelector('[data-testid="' + id + '"]');
  // [r, g, b, a] from "rgb(…)", "rgba(…)" or "color(srgb r g b / a)" (channels 0 to 1).
  const rgb = (text) => {
    const n = (text.match(/[\\d.]+/g) ?? []).map(Number);
    if (text.startsWith('color(srgb')) return [n[0] * 255, n[1] * 255, n[2] * 255, n[3] ?? 1];
    return [n[0], n[1], n[2], n[3] ?? 1];
  };
  const over = ([r, g, b, a], [br, bg, bb]) => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a)];
  const luminance = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  // The colour behind an element: its ancestors' backgrounds laid over black, nearest last.
  const backdrop = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) layers.push(rgb(getComputedStyle(e).backgroundColor));
    return layers.reverse().reduce((base, layer) => over(layer, base), [0, 0, 0]);
  };`;

/** Page source answering what the focused control shows: the element carrying the mark, its
 *  outline, the outline's contrast with what is around it, and whether a clipping ancestor cuts it. */
const FOCUS_MARK = `${PAGE_HELPERS}
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  // A field with a floating label draws the mark as its notched outline, the label in the notch.
  const notched = el.matches('.kui-floating-field') ? el.querySelector('.kui-floating-field-outline-sides') : null;
  if (notched) {
    const s = getComputedStyle(notched);
    return {
      id: el.getAttribute('data-testid') ?? el.getAttribute('aria-label') ?? 'floating field',
      style: s.borderBottomStyle, width: parseFloat(s.borderBottomWidth), offset: 'notched', color: s.borderBottomColor,
      // The field's own outline would be a second ring beside the notched one.
      ring: getComputedStyle(el).outlineStyle,
      contrast: contrast(over(rgb(s.borderBottomColor), backdrop(el)), backdrop(el)), clipped: null,
    };
  }
  const mark = el.matches('.kui-text-field-input') ? el.closest('.kui-text-field')
    : el.matches('.kui-checkbox input') ? el.parentElement.querySelector('.kui-checkbox-box')
    : el.matches('.kui-switch input') ? el.parentElement.querySelector('.kui-switch-track') : el;
  const style = getComputedStyle(mark);
  const width = parseFloat(style.outlineWidth) || 0;
  const offset = parseFloat(style.outlineOffset) || 0;
  const box = mark.getBoundingClientRect();
  const reach = width + offset;
  // The outline's box, against the window and the padding box (where overflow clips) of every
  // ancestor that clips, less its scroll bars.
  const outer = { left: box.left - reach, right: box.right + reach, top: box.top - reach, bottom: box.bottom + reach };
  const cuts = (c) => outer.left < c.left - 0.5 || outer.right > c.right + 0.5 || outer.top < c.top - 0.5 || outer.bottom > c.bottom + 0.5;
  let clipped = reach > 0 && cuts({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }) ? 'the window' : null;
  for (let e = mark.parentElement; e && reach > 0 && !clipped; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const r = e.getBoundingClientRect();
    const left = r.left + e.clientLeft;
    const top = r.top + e.clientTop;
    if (cuts({ left, top, right: left + e.clientWidth, bottom: top + e.clientHeight })) clipped = e.className || e.tagName;
  }
  return {
    id: el.getAttribute('data-testid') ?? el.getAttribute('aria-label') ?? (el.tagName.toLowerCase() + '.' + String(el.className).split(' ')[0]),
    style: style.outlineStyle, width, offset, color: style.outlineColor,
    contrast: contrast(over(rgb(style.outlineColor), backdrop(mark.parentElement)), backdrop(mark.parentElement)), clipped,
  };`;

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** axe-core's WCAG 2.0–2.2 A and AA rules over the page as it is: each violation with its first nodes. */
async function axeViolations(page) {
  await page.run(`if (!window.axe) { ${AXE_SOURCE}\n } return true;`);
  return page.runAsync(`const done = arguments[arguments.length - 1];
    axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'] } })
      .then((r) => done(r.violations.map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | '))),
        (e) => done(['axe failed: ' + e]));`);
}

let webkit;
before(async () => { webkit = await startWebKit(galleryDir); });
after(async () => { await webkit?.close(); });

async function withPage(query, size, body) {
  const page = await webkit.open(query, size);
  try {
    await body(page);
  } finally {
    await page.close();
  }
}

/** The workspace on the demo bridge, with `settings` stored first. */
async function openWorkspace(page, { settings, locale = 'en' } = {}) {
  await page.waitFor(`document.querySelector('[data-testid="workspace"]')`, 'the first load');
  await page.run(`localStorage.clear(); ${settings ? `localStorage.setItem('${SETTINGS_KEY}', '${JSON.stringify(settings)}');` : ''}`);
  await page.goto(`?view=workspace&demo&locale=${locale}`);
  await page.waitFor(`document.querySelector('[data-testid="session-button"]') && !document.querySelector('[data-testid="session-button"]').disabled`,
    'the workspace');
}

/** The signed-out application on the fake bridge; `setup` scripts the fake (`fake` is in scope). */
async function openSignIn(page, { locale = 'en', setup = '' } = {}) {
  await page.waitFor(`typeof window.__kelvaraStart === 'function'`, 'the page');
  await page.run(`localStorage.clear(); localStorage.setItem('kelvara-tolkaro:locale', '${locale}');
    const fake = window.__kelvaraFake;
    fake.handle('auth_methods', () => (${JSON.stringify(METHODS)}));
    fake.handle('auth_legal_documents', () => (${JSON.stringify(DOCUMENTS)}));
    fake.handle('auth_me', () => { throw { status: 401, code: 'not_authenticated', message: 'Sign in to continue.', fields: [] }; });
    ${setup}
    window.__kelvaraStart();`);
  await page.waitFor(`document.querySelector('[data-testid="auth-oauth-google"]') && !document.querySelector('[data-testid="login-submit"]').disabled`,
    'the sign-in card');
}

/** Presses Tab until `until` (page source over `el`, the focused element) holds; answers the stops. */
async function tabUntil(page, until, limit = 60) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    await page.press(KEY.tab);
    stops.push(await page.focused());
    if (await page.run(`const el = document.activeElement; return !!(${until});`)) return stops;
  }
  throw new Error(`never reached ${until}: ${stops.join(' → ')}`);
}

// The volume popover placed on the screen: only then can its slider take focus, as a user sees it.
// (The panel stays in the page while closed, hidden.)
const VOLUME_SHOWN = `(() => { const s = document.querySelector('[data-testid="channel-system-playback-slider"]');
  return !!s && s.getClientRects().length > 0 && getComputedStyle(s).visibility === 'visible'; })()`;

describe('keyboard in the workspace', () => {
  test('Tab passes the system channel\'s playback toggle, through its slider, and focus is never pulled back', async () => {
    // Played into the headset, which the system channel does not capture.
    const settings = { microphone: { mode: 'transcribe' }, system: { enabled: true, mode: 'translate', outputDeviceId: 'headset' } };
    await withPage('?view=workspace&demo', { width: 1100, height: 800 }, async (page) => {
      await openWorkspace(page, { settings });
      // Rows make the transcript's Copy and Clear reachable.
      await page.run(`window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'a', text: 'Hello' });`);
      await page.waitFor(`!document.querySelector('[data-testid="transcript-clear"]').disabled`, 'the transcript row');
      await page.run(`document.querySelector('[data-testid="channel-system-playback-toggle"]').focus();`);
      await page.waitFor(VOLUME_SHOWN, 'the volume popover');
      assert.deepEqual(await tabUntil(page, `el.dataset.testid === 'transcript-clear'`), [
        'channel-system-playback-slider', 'About session transcript', 'transcript-copy', 'transcript-clear',
      ]);
      // Once the popover has closed behind it, focus is still where Tab left it.
      await page.waitFor(`document.querySelector('[data-testid="channel-system-playback-popover-content"]').hidden`, 'the popover to close');
      assert.equal(await page.focused(), 'transcript-clear');

      // A popover held open by the pointer is not where Tab from the page's last control goes.
      const toggle = await page.run(`const r = document.querySelector('[data-testid="channel-system-playback-toggle"]').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
      await page.pointerTo(toggle[0], toggle[1]);
      await page.waitFor(VOLUME_SHOWN, 'the popover under the pointer');
      await page.press(KEY.tab);
      assert.equal(await page.focused(), 'transcript-scroll-viewport');
      await page.press(KEY.tab);
      assert.equal(await page.run(`return !!document.activeElement.closest('[data-testid="channel-system-playback-popover-content"]');`), false,
        await page.focused());
      await page.pointerTo(1, 1);

      // Back again: Shift+Tab from the slider returns to the toggle, and from the toggle to the
      // control before it, never into the panel.
      await page.run(`document.querySelector('[data-testid="channel-system-playback-toggle"]').focus();`);
      await page.waitFor(VOLUME_SHOWN, 'the volume popover');
      await page.press(KEY.tab);
      assert.equal(await page.focused(), 'channel-system-playback-slider');
      await page.press(KEY.tab, { shift: true });
      assert.equal(await page.focused(), 'channel-system-playback-toggle');
      await page.press(KEY.tab, { shift: true });
      assert.match(await page.focused(), /^channel-system-language/);
    });
  });

  test('the transcript is a tab stop the keys scroll: Page Up and the arrows back, Home, Page Down, End', async () => {
    await withPage('?view=workspace&demo', { width: 860, height: 680 }, async (page) => {
      await openWorkspace(page);
      await page.run(`for (let i = 0; i < 60; i++) window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 's' + i, text: 'Line ' + i });`);
      const view = `document.querySelector('[data-testid="transcript-scroll-viewport"]')`;
      const left = `(${view}.scrollHeight - ${view}.clientHeight - ${view}.scrollTop)`;
      await page.waitFor(`document.querySelector('[data-testid="transcript-count"]').textContent === '60' && ${view}.scrollHeight > ${view}.clientHeight + 300 && ${left} < 2`,
        'the rows, followed to the end');
      await page.run(`document.querySelector('[data-testid="transcript-clear"]').focus();`);
      await page.press(KEY.tab);
      assert.equal(await page.focused(), 'transcript-scroll-viewport');
      const steps = [
        [KEY.pageUp, `${left} > ${view}.clientHeight / 2`, 'Page Up'],
        [KEY.up, `${view}.scrollTop < window.__top`, 'the up arrow'],
        [KEY.home, `${view}.scrollTop === 0`, 'Home'],
        [KEY.down, `${view}.scrollTop > 0`, 'the down arrow'],
        [KEY.pageDown, `${view}.scrollTop > window.__top`, 'Page Down'],
        [KEY.end, `${left} < 2`, 'End'],
      ];
      for (const [key, moved, what] of steps) {
        await page.run(`window.__top = ${view}.scrollTop;`);
        await page.press(key);
        await page.waitFor(moved, `${what} to scroll the transcript`);
      }
      // Back up by keys, a new line leaves the view there; at the end again, the next one is followed.
      await page.press(KEY.pageUp);
      await page.waitFor(`${left} > 100`, 'Page Up');
      // Key scrolls glide: the position once it has held for three frames.
      const [held] = await restingScroll(page, view, 3);
      await page.run(`window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'n1', text: 'New line' });`);
      await page.waitFor(`document.querySelector('[data-testid="transcript-count"]').textContent === '61'`, 'the new row');
      await page.runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
      assert.equal(await page.run(`return ${view}.scrollTop;`), held);
      await page.press(KEY.end);
      await page.waitFor(`${left} < 2`, 'End');
      await page.run(`window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'n2', text: 'Another line' });`);
      await page.waitFor(`document.querySelector('[data-testid="transcript-count"]').textContent === '62' && ${left} < 2`, 'the view to follow the new row');
    });
  });

  test('Enter starts a session and Space stops it: the session button keeps the focus', async () => {
    await withPage('?view=workspace&demo', { width: 1100, height: 800 }, async (page) => {
      await openWorkspace(page);
      // Each start and stop waits for the test, so the pending state is seen.
      await page.run(`for (const cmd of ['realtime_start', 'realtime_stop_all']) {
        window.__kelvaraFake.handle(cmd, () => new Promise((resolve) => { window.__release = resolve; }));
      }`);
      await page.run(`document.querySelector('[data-testid="session-button"]').focus();`);
      await page.press(KEY.enter);
      const button = `document.querySelector('[data-testid="session-button"]')`;
      await page.waitFor(`${button}.hasAttribute('aria-busy')`, 'the session to start');
      assert.equal(await page.focused(), 'session-button');
      await page.run(`window.__release(null);`);
      await page.waitFor(`${button}.textContent === 'Stop session' && !${button}.hasAttribute('aria-busy')`, 'the session to run');
      assert.equal(await page.focused(), 'session-button');
      await page.press(KEY.space);
      await page.waitFor(`${button}.hasAttribute('aria-busy')`, 'the session to stop');
      assert.equal(await page.focused(), 'session-button');
      await page.run(`window.__release(null);`);
      await page.waitFor(`${button}.textContent === 'Start session' && !${button}.hasAttribute('aria-busy')`, 'the session to stop');
      assert.equal(await page.focused(), 'session-button');
    });
  });

  /** Presses Tab through the page once from its start; answers the mark of every stop. */
  async function marksByTab(page) {
    await page.run(`document.activeElement?.blur();`);
    const marks = [];
    const seen = new Set();
    for (let i = 0; i < 80; i++) {
      await page.press(KEY.tab);
      const mark = await page.run(FOCUS_MARK);
      if (!mark || seen.has(mark.id)) break;
      seen.add(mark.id);
      marks.push(mark);
    }
    return marks;
  }
  const wrongMarks = (marks) => marks.filter((m) => m.style !== 'solid' || m.width !== 2 || m.color !== 'rgb(167, 139, 250)'
    || m.offset !== (/^(div\.kui-tabs-compound-panel|transcript-scroll-viewport)/.test(m.id) ? -2 : m.offset === 'notched' ? 'notched' : 3)
    || m.contrast < 3 || m.clipped || (m.offset === 'notched' && m.ring !== 'none'));

  test('every control reached by Tab shows the 2px violet outline, 3px outside, unclipped, at 3:1 or more', async () => {
    await withPage('?view=workspace&demo', { width: 1100, height: 800 }, async (page) => {
      await openWorkspace(page, { settings: { microphone: { outputDeviceId: 'headset' }, system: { enabled: true, mode: 'transcribe' } } });
      const marks = [];
      for (const tab of ['tab-live', 'tab-settings']) {
        await page.run(`document.querySelector('[data-testid="${tab}"]').click();`);
        marks.push(...await marksByTab(page));
        if (tab === 'tab-live') {
          await page.run(`document.querySelector('[data-testid="session-button"]').focus();`);
          await page.screenshot(`${shots}/webkit-focus-button.png`);
        }
      }
      const kinds = ['tab-live', 'language-menu-button', 'session-button', 'div.kui-tabs-compound-panel', 'channel-microphone-mode-transcribe',
        'channel-system-enabled', 'key-input', 'routing-microphone-source'];
      for (const kind of kinds) assert.ok(marks.some((m) => m.id.startsWith(kind)), `${kind} is reached: ${marks.map((m) => m.id).join(', ')}`);
      assert.ok(marks.some((m) => m.offset === 'notched'), `a field with a floating label is reached: ${marks.map((m) => m.id).join(', ')}`);
      assert.deepEqual(wrongMarks(marks), []);
    });
  });

  // The signed-in screens inside the application's own frame, whose stage clips what overflows it.
  for (const [width, height] of [[860, 680], [640, 560]]) {
    test(`${width}×${height}: in the application's frame every focus mark shows whole, on the sign-in card and both tabs`, async () => {
      const marks = [];
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignIn(page);
        marks.push(...(await marksByTab(page)).map((m) => ({ ...m, id: `sign-in ${m.id}` })));
      });
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignedIn(page);
        await page.run(`window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'a', text: 'Hello' });`);
        await page.waitFor(`!document.querySelector('[data-testid="transcript-clear"]').disabled`, 'the transcript row');
        for (const tab of ['tab-live', 'tab-settings']) {
          await page.run(`document.querySelector('[data-testid="${tab}"]').click();`);
          marks.push(...(await marksByTab(page)).map((m) => ({ ...m, id: `${tab} ${m.id}` })));
          if (tab === 'tab-live') {
            await page.run(`document.querySelector('[data-testid="tab-live"]').focus();`);
            await page.screenshot(`${shots}/webkit-focus-live-tab-${width}x${height}.png`);
            await page.run(`document.querySelector('[data-testid="session-button"]').focus();`);
            await page.screenshot(`${shots}/webkit-focus-session-${width}x${height}.png`);
          } else {
            await page.run(`document.querySelector('[data-testid="tab-settings"]').focus();`);
            await page.screenshot(`${shots}/webkit-focus-settings-tab-${width}x${height}.png`);
          }
        }
      });
      for (const id of ['tab-live tab-live', 'tab-live session-button', 'tab-live transcript-scroll-viewport', 'tab-settings tab-settings', 'sign-in login-username']) {
        assert.ok(marks.some((m) => m.id.startsWith(id)), `${id} is reached: ${marks.map((m) => m.id).join(', ')}`);
      }
      assert.deepEqual(wrongMarks(marks.map((m) => ({ ...m, id: m.id.replace(/^\S+ /, '') }))).map((m) => `${m.id}: ${m.clipped ?? m.offset}`), []);
    });
  }

  test('after a change of language at the smallest size the active-tab pill sits on its tab', async () => {
    await withPage('?view=workspace&demo', { width: 640, height: 560 }, async (page) => {
      await openWorkspace(page, { locale: 'ar' });
      const fits = `(() => {
        const t = document.querySelector('[data-testid="tab-live"]').getBoundingClientRect();
        const i = document.querySelector('.kui-tabs-compound-active-indicator').getBoundingClientRect();
        return Math.abs(t.left - i.left) < 1 && Math.abs(t.width - i.width) < 1;
      })()`;
      await page.waitFor(fits, 'the pill on the Arabic tab');
      await page.run(`document.querySelector('[data-testid="language-menu-button"]').click();`);
      await page.waitFor(`[...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.includes('English'))`, 'the menu');
      await page.run(`[...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.includes('English')).click();`);
      await page.waitFor(`document.documentElement.dir === 'ltr' && document.querySelector('[data-testid="tab-live"]').textContent === 'Live'`, 'English');
      await page.waitFor(fits, 'the pill on the English tab', 3000);
      await page.screenshot(`${shots}/webkit-tabs-640x560-after-arabic.png`);
      // A change of direction alone moves the tab without resizing it.
      await page.run(`document.documentElement.dir = 'rtl';`);
      await page.waitFor(`document.querySelector('[data-testid="tab-live"]').getBoundingClientRect().left > 300`, 'the tab to move');
      await page.waitFor(fits, 'the pill on the moved tab', 3000);
    });
  });
});

describe('what assistive technology is told', () => {
  for (const [width, height] of [[860, 680], [640, 560]]) {
    test(`${width}×${height}: axe finds no WCAG A or AA violation on the Live tab with 300 rows, its volume panel open, and Settings`, async () => {
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignedIn(page);
        await page.run(`for (let i = 0; i < 300; i++) window.__kelvaraFake.emit('realtime:event',
          { channel: i % 2 ? 'system' : 'microphone', kind: 'input_transcript_completed', segmentId: 's' + i, text: 'Line ' + i });`);
        await page.waitFor(`document.querySelector('[data-testid="transcript-count"]').textContent === '300'`, 'the rows');
        const found = { live: await axeViolations(page) };
        await page.run(`document.querySelector('[data-testid="channel-microphone-playback-toggle"]').focus();`);
        await page.waitFor(`document.querySelector('[data-testid="channel-microphone-playback-popover-content"]')?.dataset.state === 'open'`, 'the volume panel');
        found.volume = await axeViolations(page);
        await page.run(`document.querySelector('[data-testid="tab-settings"]').click();`);
        await page.waitFor(`document.querySelector('[data-testid="tab-settings"]').getAttribute('aria-selected') === 'true'`, 'the Settings tab');
        found.settings = await axeViolations(page);
        assert.deepEqual(found, { live: [], volume: [], settings: [] });
      });
    });
  }
});

describe('the sign-in side', () => {
  test('Arabic: the document version reads left to right and the consent dialog is legible', async () => {
    await withPage('?view=app', { width: 860, height: 680 }, async (page) => {
      await openSignIn(page, { locale: 'ar' });
      assert.equal(await page.run(`return getComputedStyle(document.querySelector('[data-testid="login-username"]')).direction;`), 'ltr');
      await page.run(`document.querySelector('[data-testid="login-username"]').focus();`);
      await page.press(['a', 'n', 'n', KEY.enter]);
      await page.waitFor(`document.querySelector('[data-testid="legal-consent-dialog"] .kui-modal-content, [data-testid="legal-consent-dialog"]')`, 'the dialog');
      await page.waitFor(`document.querySelector('.kui-modal-content[data-state="open"]')`, 'the dialog to open');
      const reading = await page.run(`
        const line = document.querySelector('[data-testid="legal-consent-terms-version"]');
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        let node;
        while ((node = walker.nextNode()) && !node.data.includes('2026-01'));
        const at = node.data.indexOf('2026-01');
        const x = (from, to) => { const r = document.createRange(); r.setStart(node, at + from); r.setEnd(node, at + to); return r.getBoundingClientRect().left; };
        return { year: x(0, 4), month: x(5, 7), text: line.textContent };`);
      assert.ok(reading.year < reading.month, `"2026" is left of "01" in ${JSON.stringify(reading)}`);
      const legible = await page.run(`${PAGE_HELPERS}
        // Every box unticked, none focused (a focused one is drawn in the accent).
        document.activeElement.blur();
        const boxes = [...document.querySelectorAll('.kui-modal-content .kui-checkbox-box')];
        const links = [...document.querySelectorAll('.kui-modal-content a')];
        return {
          border: Math.min(...boxes.map((box) => contrast(over(rgb(getComputedStyle(box).borderTopColor), backdrop(box)), backdrop(box.parentElement)))),
          underlined: links.length > 0 && links.every((a) => getComputedStyle(a).textDecorationLine.includes('underline')),
        };`);
      assert.ok(legible.border >= 3, `unticked box border at ${legible.border.toFixed(2)}:1`);
      assert.equal(legible.underlined, true);
      await page.screenshot(`${shots}/webkit-consent-860x680-ar.png`);
    });
  });

  test('a refused sign-in gives the focus to its notice; axe finds no WCAG A or AA violation there', async () => {
    await withPage('?view=app', { width: 860, height: 680 }, async (page) => {
      // Consent given before, so Enter sends the form at once.
      const consent = JSON.stringify({ schemaVersion: 1, acceptedDocuments: DOCUMENTS.map((d) => ({ id: d.documentSlug, version: d.version })) });
      await openSignIn(page, { setup: `localStorage.setItem('kelvara-tolkaro:auth-legal-consent', ${JSON.stringify(consent)});
        fake.handle('auth_login', () => { throw { status: 401, code: 'invalid_credentials', message: 'Invalid credentials.', fields: [] }; });` });
      await page.run(`document.querySelector('[data-testid="login-username"]').focus();`);
      await page.press([...'ann']);
      await page.run(`document.querySelector('[data-testid="login-password"]').focus();`);
      await page.press([...'pw', KEY.enter]);
      await page.waitFor(`document.activeElement?.dataset.testid === 'form-error'`, 'the focus on the refusal');
      assert.equal(await page.run(`return document.activeElement.textContent;`), 'Invalid email, username or password.');
      assert.deepEqual(await axeViolations(page), []);
    });
  });

  const PENDING_WITH_ERROR = `fake.handle('auth_begin_oauth', () => { throw { status: 409, code: 'oauth_authorization_in_progress',
    message: 'A sign-in is already in progress.', fields: [] }; });`;
  for (const [width, height, locale] of [[860, 680, 'fr'], [860, 680, 'ru'], [640, 560, 'ka'], [640, 560, 'fr']]) {
    test(`${width}×${height} ${locale}: with a pending browser sign-in and an error the card scrolls into view whole`, async () => {
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignIn(page, { locale, setup: PENDING_WITH_ERROR });
        await page.run(`document.querySelector('[data-testid="auth-oauth-google"]').click();`);
        await page.waitFor(`document.querySelector('[data-testid="auth-oauth-pending"]') && document.querySelector('[data-testid="auth-sign-in-error"]')`,
          'the notice and the error');
        const view = await page.run(`
          const stage = document.querySelector('.center-stage');
          const card = document.querySelector('[data-testid="auth-card"]');
          const note = [...card.querySelectorAll('.kui-text')].pop();
          const s = stage.getBoundingClientRect();
          return { taller: card.offsetHeight > stage.clientHeight, top: card.getBoundingClientRect().top - s.top, x: s.left + s.width / 2, y: s.top + s.height / 2 };`);
        assert.ok(view.top >= 0, `the card's top is in view: ${JSON.stringify(view)}`);
        // The wheel, as a user would scroll, over the middle of the card.
        await page.wheel(Math.round(view.x), Math.round(view.y), 2000);
        const end = `(() => {
          const stage = document.querySelector('.center-stage');
          const note = [...document.querySelector('[data-testid="auth-card"]').querySelectorAll('.kui-text')].pop();
          const s = stage.getBoundingClientRect();
          const n = note.getBoundingClientRect();
          return n.top >= s.top && n.bottom <= s.bottom + 0.5;
        })()`;
        await page.waitFor(end, `the security note to scroll into view (${JSON.stringify(view)})`, 3000);
        if (width === 860 && locale === 'fr') {
          await page.run(`document.querySelector('.center-stage').scrollTop = 0;`);
          await page.screenshot(`${shots}/webkit-sign-in-860x680-fr-pending-error.png`);
        }
      });
    });
  }

  // [viewport, shell padding top and bottom, centre stage padding, card radius (null: the kit's), footer gap]
  const SIZES = [
    [[1100, 800], '14px 12px', '20px 0px', null, '10px'],
    [[640, 700], '12px 10px', '16px 0px', '18px', '10px'],
    [[860, 600], '10px 8px', '12px 0px', null, '7px'],
    [[640, 560], '10px 8px', '12px 0px', '18px', '7px'],
  ];
  test('the compact layouts at narrow and low windows', async () => {
    for (const [[width, height], block, stage, radius, gap] of SIZES) {
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignIn(page);
        const got = await page.run(`
          const s = (sel) => getComputedStyle(document.querySelector(sel));
          const p = s('.app-shell');
          const round = (px) => Math.round(parseFloat(px) * 10) / 10 + 'px';
          return [[p.paddingTop, p.paddingBottom].join(' '), round(p.paddingLeft), round(p.paddingRight), s('.center-stage').padding,
            s('.auth-card').borderTopLeftRadius, s('.app-shell > footer').columnGap];`);
        const inline = width <= 640 ? '14px' : `${Math.round(Math.min(32, Math.max(18, 0.03 * width)) * 10) / 10}px`;
        assert.deepEqual(got, [block, inline, inline, stage, radius ?? got[4], gap], `${width}×${height}`);
        if (radius === null) assert.notEqual(got[4], '18px');
        if (width > 640) return;
        await page.waitFor(`window.__kelvaraFake.listenerCount('update:available') === 1`, 'the update listener');
        await page.run(`window.__kelvaraFake.emit('update:available', { available: true, currentVersion: '0.1.5', version: '0.2.0', notes: null });`);
        await page.waitFor(`document.querySelector('[data-testid="update-card"]')`, 'the update card');
        const card = await page.run(`
          const c = document.querySelector('[data-testid="update-card"]').getBoundingClientRect();
          const shell = document.querySelector('.app-shell').getBoundingClientRect();
          return [Math.round(shell.right - c.right), Math.round(shell.bottom - c.bottom), Math.round(shell.width - c.width)];`);
        assert.deepEqual(card, [14, 42, 28], `update card at ${width}×${height}`);
      });
    }
  });
});

// The signed-in application (the whole page the window shows) on the fake bridge.
const PROFILE = { email: 'ada@example.com', name: 'Ada' };
const device = (id, name, isDefault = false, monitoredOutputId = null) =>
  ({ id, name, isDefault, channels: 2, sampleRate: 48000, monitoredOutputId, excludesCurrentProcessAudio: false });
const DEVICES = {
  inputs: [device('mic', 'USB microphone', true)],
  outputs: [device('speakers', 'Speakers', true), device('headset', 'Headset')],
  systemSources: [device('linux-default-monitor:speakers', 'Default system audio', true, 'speakers')],
};

async function openSignedIn(page, { devices = DEVICES, settings, locale = 'en' } = {}) {
  await page.waitFor(`typeof window.__kelvaraStart === 'function'`, 'the page');
  await page.run(`localStorage.clear(); localStorage.setItem('kelvara-tolkaro:locale', '${locale}');
    ${settings ? `localStorage.setItem('${SETTINGS_KEY}', ${JSON.stringify(JSON.stringify(settings))});` : ''}
    const fake = window.__kelvaraFake;
    fake.handle('auth_me', () => (${JSON.stringify(PROFILE)}));
    fake.handle('auth_methods', () => (${JSON.stringify(METHODS)}));
    fake.handle('auth_legal_documents', () => (${JSON.stringify(DOCUMENTS)}));
    fake.handle('audio_list_devices', () => (${JSON.stringify(devices)}));
    fake.handle('openai_key_status', () => ({ configured: true }));
    for (const cmd of ['realtime_start', 'realtime_stop_all', 'realtime_set_playback_volume', 'realtime_set_playback_enabled']) fake.handle(cmd, () => null);
    window.__kelvaraStart();`);
  await page.waitFor(`document.querySelector('[data-testid="session-button"]') && !document.querySelector('[data-testid="session-button"]').disabled`,
    'the workspace');
}

/** axe-core's violations of `rules` alone on the page as it is, as "rule: target" lines. */
async function axeRuleViolations(page, rules) {
  await page.run(`if (!window.axe) { ${AXE_SOURCE}\n } return true;`);
  return page.runAsync(`const done = arguments[arguments.length - 1];
    axe.run(document, { runOnly: { type: 'rule', values: ${JSON.stringify(rules)} }, resultTypes: ['violations'] })
      .then((r) => done(r.violations.flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ')))), (e) => done(['axe: ' + e]));`);
}

/** Where the element (page source) rests once it has held still for `frames` frames: [scrollTop,
 *  what is left below the view]. */
const restingScroll = (page, element, frames = 6) => page.runAsync(`const done = arguments[arguments.length - 1];
  const v = ${element};
  let last = v.scrollTop, still = 0;
  const frame = () => {
    still = v.scrollTop === last ? still + 1 : 0;
    last = v.scrollTop;
    if (still >= ${frames}) done([v.scrollTop, v.scrollHeight - v.clientHeight - v.scrollTop]); else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`);

/** Where the transcript's view rests once it has held still for a few frames. */
const transcriptRest = (page) => restingScroll(page, `document.querySelector('.transcript-panel .kui-scroll-area-viewport')`);

/** A viewport point over the shown part of the element `selector` matches, whether the driver takes
 *  it in the page's pixels or the window's (`zoom`: the page's). */
const pointOver = (page, selector, zoom) => page.run(`const [selector, zoom] = arguments;
  const r = document.querySelector(selector).getBoundingClientRect();
  // In the page's pixels the point lies in [low, high]; taken as the window's, in [low·zoom, high·zoom].
  const across = (low, high) => (Math.max(0, low) * zoom + high) / 2;
  return [across(r.left, Math.min(innerWidth, r.right)), across(r.top, Math.min(innerHeight, r.bottom))].map(Math.round);`, selector, zoom);

/** Turns the wheel down over the point in notches of an odd size, until one scrolls nothing on the
 *  page (its glide starts a few frames on). */
async function wheelToRest(page, [x, y]) {
  for (let i = 0; i < 60; i++) {
    await page.run(`window.__wheeled = false;
      document.addEventListener('scroll', () => { window.__wheeled = true; }, { once: true, capture: true });`);
    await page.wheel(x, y, 53);
    const moved = await page.waitFor('window.__wheeled', 'the notch to scroll', 1500).then(() => true, () => false);
    if (!moved) return;
  }
}

/** Page source: whether the element `selector` matches ends inside the window. */
const IN_WINDOW = (selector) => `(() => { const r = document.querySelector('${selector}').getBoundingClientRect();
  return r.height > 0 && r.bottom <= innerHeight + 0.5; })()`;

/** The root's position once it has held still for a few frames. */
const restingRoot = async (page) => (await restingScroll(page, 'document.scrollingElement'))[0];

/** The transcript, followed to its end: a row that grows after it was drawn keeps the end in view,
 *  and back at the end after Home, by End or by the wheel (fractional positions at a zoom), a new
 *  row is followed. `zoom`: the page's. */
async function followsTheEnd(page, where, zoom) {
  const pageTop = await page.run('return document.scrollingElement.scrollTop;');
  await page.run(`const rows = document.querySelectorAll('[data-testid="transcript-row"]');
    rows[rows.length - 1].style.paddingBottom = '90px';`);
  const [, grown] = await transcriptRest(page);
  assert.ok(grown < 2, `${where}: a grown row leaves ${grown} px below the view`);
  await page.run(`document.querySelector('.transcript-panel .kui-scroll-area-viewport').focus();`);
  await page.press(KEY.home);
  await page.waitFor(`document.querySelector('.transcript-panel .kui-scroll-area-viewport').scrollTop === 0`, 'Home');
  await page.press(KEY.end);
  const [top] = await transcriptRest(page);
  const count = await page.run(`return document.querySelectorAll('[data-testid="transcript-row"]').length;`);
  await page.run(`window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'after-end', text: 'After End' });`);
  await page.waitFor(`document.querySelectorAll('[data-testid="transcript-row"]').length > ${count}`, 'the row after End');
  const [, left] = await transcriptRest(page);
  assert.ok(left < 2, `${where}: after End (at ${top}) a new row leaves ${left} px below the view`);

  await page.press(KEY.home);
  await page.waitFor(`document.querySelector('.transcript-panel .kui-scroll-area-viewport').scrollTop === 0`, 'Home');
  const rootBefore = await page.run('return document.scrollingElement.scrollTop;');
  await wheelToRest(page, await pointOver(page, '.transcript-panel .kui-scroll-area-viewport', zoom));
  // The view keeps the wheel at its end: the tabs and the session button stay where they were.
  const rootAfter = await restingRoot(page);
  assert.equal(rootAfter, rootBefore, `${where}: the wheel at the transcript's end moved the page from ${rootBefore} to ${rootAfter}`);
  const [wheeled] = await transcriptRest(page);
  const rows = await page.run(`return document.querySelectorAll('[data-testid="transcript-row"]').length;`);
  await page.run(`window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'after-wheel', text: 'After the wheel' });`);
  await page.waitFor(`document.querySelectorAll('[data-testid="transcript-row"]').length > ${rows}`, 'the row after the wheel');
  const [, leftAfterWheel] = await transcriptRest(page);
  assert.ok(leftAfterWheel < 2, `${where}: wheeled back to the end (at ${wheeled}) a new row leaves ${leftAfterWheel} px below the view`);
  // The page as it was for what the caller checks next: the focus mark shows nowhere, the root where it was.
  await page.run(`document.activeElement.blur(); document.scrollingElement.scrollTop = ${pageTop};`);
}

describe('the signed-in screens', () => {
  // Everything a user acts on in the Live tab, and the newest transcript row.
  const SEEN = `(() => {
    const panel = document.querySelector('.workspace-tab-panel[data-state="open"]');
    const targets = [...document.querySelectorAll('.workspace-navigation :is(button, [role="combobox"]), .workspace-tab-panel[data-state="open"] :is(button, [role="combobox"], .kui-switch)')]
      .filter((el) => el.getClientRects().length > 0);
    const rows = panel.querySelectorAll('[data-testid="transcript-row"]');
    if (rows.length) targets.push(rows[rows.length - 1]);
    const name = (el) => el.getAttribute('data-testid') ?? el.getAttribute('aria-label') ?? el.closest('[data-testid]')?.getAttribute('data-testid') + ' ' + el.tagName.toLowerCase();
    return targets.map((el) => {
      const r = el.getBoundingClientRect();
      const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
      if (el.matches('[data-testid="transcript-row"]')) {
        // Under the transcript's edge shading, so seen by where it lies: whole in its area and in the window.
        const area = el.closest('.kui-scroll-area-viewport').getBoundingClientRect();
        return [name(el), r.top >= Math.max(0, area.top) - 1 && r.bottom <= Math.min(innerHeight, area.bottom) + 1];
      }
      const hit = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight ? document.elementFromPoint(x, y) : null;
      return [name(el), !!hit && (el === hit || el.contains(hit))];
    });
  })()`;

  for (const scale of [1.25, 1.5]) {
    test(`with large text (${scale}×) every control, the newest row, Sign out and the sign-in card's end can be wheeled to, at the window's first and smallest sizes, and the scroll areas keep the wheel at their ends`, async () => {
      const zoomed = await startWebKit(galleryDir, { textScale: scale });
      try {
        for (const [width, height] of [[860, 680], [640, 560]]) {
          const page = await zoomed.open('?view=app');
          try {
            await page.window(width, height);
            const inner = await page.run('return innerWidth;');
            assert.ok(Math.abs(inner - width / scale) <= 1, `the page is zoomed by ${scale}: ${inner} CSS px across`);
            await openSignedIn(page, { settings: { microphone: { outputDeviceId: 'headset' }, system: { enabled: true, mode: 'transcribe' } } });
            await page.waitFor(`window.__kelvaraFake.listenerCount('realtime:event') === 1`, 'the session events\' listener');
            await page.run(`for (let i = 0; i < 30; i++) window.__kelvaraFake.emit('realtime:event',
              { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 's' + i, text: 'Line number ' + i });`);
            await page.waitFor(`[...document.querySelectorAll('[data-testid="transcript-row"]')].pop()?.textContent.includes('Line number 29')`, 'the rows');
            await page.waitFor(`(() => { const v = document.querySelector('.transcript-panel .kui-scroll-area-viewport');
              return v.scrollHeight > v.clientHeight && v.scrollHeight - v.clientHeight - v.scrollTop < 2; })()`, 'the transcript at its newest row');
            await followsTheEnd(page, `${width}×${height} at ${scale}×`, scale);
            // The page at its top, then scrolled to its end by the wheel as a user scrolls, over the shell's
            // margin where no inner area scrolls. Less overflow than the window holds, so the two show every point.
            const seen = new Map();
            const look = async () => { for (const [name, shown] of await page.run(`return ${SEEN};`)) seen.set(name, seen.get(name) || shown); };
            await look();
            const [end, view] = await page.run('const e = document.scrollingElement; return [e.scrollHeight - e.clientHeight, e.clientHeight];');
            assert.ok(end > 0 && end < view, `${width}×${height} at ${scale}×: the page overflows by ${end} of ${view}`);
            await page.wheel(3, Math.round(view / 2), 4 * view);
            await page.waitFor(`document.scrollingElement.scrollTop >= ${end - 1}`, `the page to scroll to its end (${end})`, 5000);
            await look();
            const missed = [...seen].filter(([, shown]) => !shown).map(([name]) => name);
            assert.deepEqual(missed, [], `${width}×${height} at ${scale}×: ${[...seen.keys()].join(', ')}`);
            assert.ok(seen.size >= 12, [...seen.keys()].join(', '));
            if (width === 640) await page.screenshot(`${shots}/webkit-large-text-${scale}-640x560-end.png`);
            // The settings tab's own scroll area ends inside the window once the page is scrolled to its end.
            await page.run(`document.querySelector('[data-testid="tab-settings"]').click();`);
            await page.waitFor(`document.querySelector('[data-testid="settings-scroll"]')?.getClientRects().length`, 'the settings tab');
            const settings = await page.run(`const r = document.querySelector('[data-testid="settings-scroll"]').getBoundingClientRect();
              return [r.top, r.bottom, innerHeight];`);
            assert.ok(settings[1] <= settings[2] + 0.5 && settings[1] - Math.max(0, settings[0]) > 100, `settings area ${settings}`);
            // The area keeps the wheel at its end too: from the page's top, the wheel over the area
            // leaves the page there, and over the page brings Sign out into the window.
            await page.run('document.scrollingElement.scrollTop = 0;');
            await wheelToRest(page, await pointOver(page, '[data-testid="settings-scroll-viewport"]', scale));
            assert.equal(await restingRoot(page), 0, `${width}×${height} at ${scale}×: the wheel at the settings' end moved the page`);
            await page.wheel(3, Math.round(view / 2), 4 * view);
            await page.waitFor(`document.scrollingElement.scrollTop >= ${end - 1}`, `the page to scroll to its end (${end})`, 5000);
            assert.ok(await page.run(`return ${IN_WINDOW('[data-testid="sign-out"]')};`), `${width}×${height} at ${scale}×: Sign out`);
          } finally {
            await page.close();
          }
        }
        // The sign-in card, which is no such area, hands the wheel on to the page at its end.
        const page = await zoomed.open('?view=app');
        try {
          await page.window(640, 560);
          await openSignIn(page);
          await wheelToRest(page, await pointOver(page, '[data-testid="auth-card"]', scale));
          assert.ok(await page.run(`return ${IN_WINDOW('[data-testid="auth-card"]')};`), `the sign-in card's end at 640×560 at ${scale}×`);
        } finally {
          await page.close();
        }
      } finally {
        await zoomed.close();
      }
    });
  }

  // [window, channel panel padding, channel columns, routing columns]
  const LAYOUTS = [[[1100, 800], '12px', 2, 2], [[761, 700], '12px', 2, 2], [[760, 700], '10px', 1, 1], [[640, 560], '10px', 1, 1]];
  test('the compact layouts of the workspace at narrow windows', async () => {
    for (const [[width, height], padding, channels, routing] of LAYOUTS) {
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignedIn(page);
        // Laid-out columns (a hidden tab's grid reports its template instead).
        const columns = (sel) => page.run(`return getComputedStyle(document.querySelector('${sel}')).gridTemplateColumns.split(' ').length;`);
        const live = [await page.run(`return [...document.querySelectorAll('.channel-panel')].map((p) => getComputedStyle(p).padding);`), await columns('.channel-grid')];
        await page.run(`document.querySelector('[data-testid="tab-settings"]').click();`);
        await page.waitFor(`document.querySelector('.workspace-tab-panel[data-state="open"] .routing-groups')`, 'the settings tab');
        assert.deepEqual([...live, await columns('.routing-groups')], [[padding, padding], channels, routing], `${width}×${height}`);
      });
    }
  });

  const LONG = 'Speakers of the meeting room on the second floor, connected through the docking station USB audio bridge ·'.padEnd(120, ' x');
  test('a 120-character device name: its list is as wide as its field, inside the window, and shows the name whole', async () => {
    const devices = { ...DEVICES, inputs: [device('long-in', LONG, true)], outputs: [device('speakers', 'Speakers'), device('long-out', LONG, true)] };
    for (const [width, height] of [[860, 680], [640, 560]]) {
      await withPage('?view=app', { width, height }, async (page) => {
        await openSignedIn(page, { devices, settings: { microphone: { inputDeviceId: 'long-in', outputDeviceId: 'long-out' } } });
        await page.run(`document.querySelector('[data-testid="tab-settings"]').click();`);
        for (const select of ['routing-microphone-source', 'routing-microphone-output']) {
          await page.waitFor(`document.querySelector('[data-testid="${select}-popover"]')?.getClientRects().length`, select);
          await page.run(`document.querySelector('[data-testid="${select}-popover"]').click();`);
          const content = `document.querySelector('[data-testid="${select}-popover-content"]')`;
          await page.waitFor(`${content}?.dataset.state === 'open' && ${content}.style.visibility === 'visible'
            && ${content}.getAnimations().every((a) => a.playState !== 'running')`, `${select}'s list`)
            .catch(async (error) => { throw new Error(`${error.message}: ${await page.run(`return ${content}?.outerHTML.slice(0, 200) ?? 'none';`)}`); });
          const list = await page.run(`
            const trigger = document.querySelector('[data-testid="${select}-popover"]').getBoundingClientRect();
            const content = document.querySelector('[data-testid="${select}-popover-content"]');
            const box = content.getBoundingClientRect();
            const option = [...content.querySelectorAll('[role="option"]')].find((o) => o.getAttribute('aria-selected') === 'true');
            const main = option.querySelector('.kui-combobox-option-main');
            const check = option.querySelector('.kui-combobox-check').getBoundingClientRect();
            return { width: box.width - trigger.width, left: box.left, right: innerWidth - box.right,
              check: check.right <= box.right && check.left >= box.left, cut: main.scrollWidth > main.clientWidth + 0.5,
              name: option.textContent, lines: Math.round(main.getBoundingClientRect().height / parseFloat(getComputedStyle(main).lineHeight)) };`);
          assert.ok(Math.abs(list.width) < 0.5 && list.left >= 8 && list.right >= 8 && list.check && !list.cut && list.lines > 1,
            `${select} at ${width}×${height}: ${JSON.stringify(list)}`);
          assert.ok(list.name.startsWith(LONG.trim()), list.name);
          if (width === 640 && select === 'routing-microphone-output') await page.screenshot(`${shots}/webkit-long-device-640x560.png`);
          await page.press(KEY.escape);
          await page.waitFor(`!document.querySelector('[data-testid="${select}-popover-content"]')`, `${select}'s list to close`);
        }
        // Each chosen device's clear button is a 24px target, and no help button names a missing description.
        assert.deepEqual(await axeRuleViolations(page, ['target-size', 'aria-valid-attr-value']), []);
        const clears = await page.run(`return [...document.querySelectorAll('.kui-combobox-clear')].map((b) => { const r = b.getBoundingClientRect(); return [r.width, r.height]; });`);
        assert.ok(clears.length >= 2 && clears.every(([w, h]) => w >= 24 && h >= 24), JSON.stringify(clears));
      });
    }
  });

  test('the help buttons are described by their help text whenever they exist; axe finds neither fault on the Live tab', async () => {
    await withPage('?view=app', { width: 860, height: 680 }, async (page) => {
      await openSignedIn(page);
      const described = await page.run(`return [...document.querySelectorAll('button[aria-label^="About"]')].map((b) =>
        [b.getAttribute('aria-label'), (b.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent ?? null).join(' ')]);`);
      assert.ok(described.length >= 3 && described.every(([, text]) => text && text.length > 20), JSON.stringify(described));
      assert.deepEqual(await axeRuleViolations(page, ['target-size', 'aria-valid-attr-value']), []);
    });
  });
});
