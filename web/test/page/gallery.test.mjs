import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage, serve } from './harness.mjs';

const galleryDir = fileURLToPath(new URL('../../test-results/dist/gallery', import.meta.url));
const appDir = fileURLToPath(new URL('../../test-results/dist/app', import.meta.url));
const shotsDir = fileURLToPath(new URL('../../test-results', import.meta.url));

let gallery, app, browser;
before(async () => {
  [gallery, app, browser] = await Promise.all([serve(galleryDir), serve(appDir), launch()]);
  await mkdir(shotsDir, { recursive: true });
});
after(async () => {
  await browser?.close();
  await gallery?.close();
  await app?.close();
});

/** Opens the gallery, runs `body`, then fails on any page error or policy violation. */
async function withGallery(query, body, options = {}) {
  const session = await openPage(browser.context, `${gallery.url}/${query}`, options);
  const { page } = session;
  try {
    await page.getByTestId('gallery').waitFor();
    await body(page);
    assert.deepEqual(await session.problems(), []);
  } finally {
    await page.close();
  }
}

const activeTestId = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName);
const box = (locator) => locator.boundingBox();

describe('the kit gallery in Chromium under the release policy', () => {
  test('renders every component without a page error and mirrors the theme onto <html>', async () => {
    await withGallery('', async (page) => {
      for (const cls of ['kui-root', 'kui-overlay-root', 'kui-button', 'kui-icon-button', 'kui-spinner', 'kui-badge', 'kui-avatar',
        'kui-alert', 'kui-state-card', 'kui-card', 'kui-section', 'kui-collapse', 'kui-scroll-area', 'kui-link', 'kui-field',
        'kui-text-field', 'kui-floating-field', 'kui-checkbox', 'kui-switch', 'kui-segmented', 'kui-combobox-trigger',
        'kui-tabs-compound', 'kui-popover-trigger', 'kui-tooltip-trigger', 'kui-copy-icon-button']) {
        assert.ok(await page.locator(`.${cls}`).count() > 0, `.${cls} is rendered`);
      }
      const tokens = await page.evaluate(() => {
        const style = getComputedStyle(document.documentElement);
        return {
          primary: style.getPropertyValue('--kui-primary-base'), opaque: style.getPropertyValue('--kui-section-opaque-bg'),
          theme: document.documentElement.getAttribute('data-kui-theme'),
        };
      });
      assert.deepEqual(tokens, { primary: '#7c3aed', opaque: 'rgb(10 10 10)', theme: 'dark' });
      const heights = [];
      for (const size of [1, 2, 3, 4]) heights.push(Math.round((await box(page.getByTestId(`btn-size-${size}`))).height));
      assert.deepEqual(heights, [24, 28, 36, 42]);
      assert.equal(await page.getByTestId('badge-120').textContent(), '99+');
      assert.equal(await page.getByTestId('section-72').evaluate((el) => el.style.getPropertyValue('--kui-section-opacity')), '72%');
    });
  });

  test('a disabled slotted link neither navigates nor takes the click', async () => {
    await withGallery('', async (page) => {
      const link = page.getByTestId('btn-aslink');
      assert.equal(await link.getAttribute('aria-disabled'), 'true');
      await link.click({ force: true });
      assert.equal(await page.evaluate(() => location.hash), '');
    });
  });

  test('a modal opened later traps focus, closes on Escape and gives focus and the background back', async () => {
    await withGallery('', async (page) => {
      const opener = page.getByTestId('open-modal');
      await opener.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByTestId('modal-content');
      await dialog.waitFor();
      assert.equal(await activeTestId(page), 'modal-name');
      const main = page.getByTestId('gallery');
      assert.equal(await main.evaluate((el) => el.closest('[inert]') !== null), true);
      assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');

      // The browser's own order: the radio group is one stop, at its checked button, and the last
      // real control wraps to the first.
      const cycle = ['modal-select-popover', 'modal-plan-paid', 'modal-accept', 'modal-close', 'modal-ok', 'modal-name'];
      for (const [i, expected] of [...cycle, ...cycle].entries()) {
        await page.keyboard.press('Tab');
        assert.equal(await activeTestId(page), expected, `Tab ${i + 1}`);
      }
      await page.keyboard.press('Shift+Tab');
      assert.equal(await activeTestId(page), 'modal-ok');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await activeTestId(page), 'modal-close');

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await activeTestId(page), 'open-modal');
      assert.equal(await main.evaluate((el) => el.closest('[inert], [aria-hidden="true"]') === null), true);
      assert.equal(await page.evaluate(() => document.body.style.overflow), '');
    });
  });

  test('Escape closes a select opened inside a modal before the modal itself', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('open-modal').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="modal-content"]')?.getAttribute('data-state') === 'open');
      await page.getByTestId('modal-select-popover').click();
      const list = page.getByTestId('modal-select-listbox');
      await list.waitFor();
      const [modalZ, listZ] = await Promise.all([
        page.getByTestId('modal').evaluate((el) => Number(el.style.zIndex)),
        page.getByTestId('modal-select-popover-content').evaluate((el) => Number(el.style.zIndex)),
      ]);
      assert.ok(listZ > modalZ, `popover ${listZ} above modal ${modalZ}`);
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'detached' });
      // A dialog that took the Escape too would still be visible here, halfway through closing.
      assert.equal(await page.getByTestId('modal-content').getAttribute('data-state'), 'open');
      assert.equal(await activeTestId(page), 'modal-select-popover');
      await page.keyboard.press('Escape');
      await page.getByTestId('modal-content').waitFor({ state: 'detached' });
    });
  });

  test('toasts keep the newest four and leave after their duration through the exit animation', async () => {
    await withGallery('', async (page) => {
      for (let i = 0; i < 5; i++) await page.getByTestId('toast-success').click();
      const stack = page.locator('.kui-toast-stack[data-position="top-right"]');
      await stack.waitFor();
      assert.equal(await stack.locator('.kui-toast').count(), 4);
      assert.equal(await stack.getAttribute('aria-live'), 'polite');

      // The short toast lives 600 ms: a loaded machine's polling could miss it, so the page notes it.
      await page.evaluate(() => {
        const shown = () => document.querySelector('.kui-toast[role="alert"]') !== null;
        new MutationObserver((_, observer) => {
          if (!shown()) return;
          window.sawShortToast = true;
          observer.disconnect();
        }).observe(document.body, { childList: true, subtree: true });
      });
      await page.getByTestId('toast-short').click();
      await page.waitForFunction(() => window.sawShortToast === true);
      await page.locator('.kui-toast[role="alert"]').waitFor({ state: 'detached', timeout: 15000 });
    });
  });

  test('a popover near the lower edge opens above its trigger and stays inside the viewport', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('bottom-trigger').click();
      const content = page.getByTestId('bottom-popover-content');
      await content.waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="bottom-popover-content"]')?.style.visibility === 'visible');
      const [t, c] = await Promise.all([box(page.getByTestId('bottom-trigger')), box(content)]);
      assert.equal(await content.getAttribute('data-side'), 'top');
      assert.ok(c.y + c.height <= t.y, 'content ends above the trigger');
      assert.ok(c.y >= 8, 'content keeps the collision padding');
    });
  });

  test('a popover hides when its trigger scrolls out of its scroll parent', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('clip-trigger').click();
      const content = page.getByTestId('clip-popover-content');
      await content.waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="clip-popover-content"]')?.style.visibility === 'visible');
      await page.getByTestId('clip').evaluate((el) => { el.scrollTop = 300; });
      await page.waitForFunction(() => document.querySelector('[data-testid="clip-popover-content"]')?.style.visibility === 'hidden');
    });
  });

  test('a tooltip opens on keyboard focus but not on mouse focus', async () => {
    await withGallery('', async (page) => {
      // Its hover delay outlasts the test and the pointer stays on it, so nothing but the focus
      // from the click could open it, and nothing closes it before the check.
      const trigger = page.getByTestId('tooltip-slow-button');
      await trigger.click();
      assert.equal(await activeTestId(page), 'tooltip-slow-button');
      await page.waitForTimeout(400);
      assert.equal(await page.getByTestId('tooltip-slow-content').count(), 0);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      assert.equal(await activeTestId(page), 'tooltip-slow-button');
      const content = page.getByTestId('tooltip-slow-content');
      await content.waitFor({ timeout: 150 });
      assert.equal(await content.getAttribute('role'), 'tooltip');
      // The trigger's description is the tooltip's text, held by a copy that lives as long as the trigger.
      const described = await trigger.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby'))?.textContent);
      assert.equal(described, await content.textContent());
    });
  });

  test('the select keyboard model: open, wrap, typeahead with its reset, choose and close', async () => {
    await withGallery('', async (page) => {
      const combobox = page.getByTestId('select-popover');
      assert.equal(await combobox.textContent(), 'Unavailable device');
      await combobox.focus();
      await page.keyboard.press('ArrowDown');
      const list = page.getByTestId('select-listbox');
      await list.waitFor();
      const highlighted = () => list.locator('[data-highlighted="true"]').getAttribute('data-kui-select-value');
      assert.equal(await highlighted(), 'de');
      await page.keyboard.press('ArrowUp');
      assert.equal(await highlighted(), 'zh');
      await page.keyboard.press('ArrowDown');
      assert.equal(await highlighted(), 'de');
      await page.keyboard.type('fr');
      assert.equal(await highlighted(), 'fr');
      await page.waitForTimeout(700);
      await page.keyboard.type('g');
      assert.equal(await highlighted(), 'de');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await list.waitFor({ state: 'detached' });
      assert.equal(await combobox.textContent(), 'Chinese');
      await page.keyboard.press('Enter');
      await list.waitFor();
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'detached' });
      assert.equal(await activeTestId(page), 'select-popover');
    });
  });

  test('tabs: arrows wrap and activate, and an overflowing list shows fades and scroll buttons', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('tab-live').focus();
      await page.keyboard.press('End');
      assert.equal(await page.getByTestId('tab-about').getAttribute('aria-selected'), 'true');
      await page.keyboard.press('ArrowRight');
      assert.equal(await activeTestId(page), 'tab-live');
      assert.equal(await page.getByTestId('tab-live').getAttribute('aria-selected'), 'true');
      assert.equal(await page.getByTestId('panel-about').getAttribute('aria-hidden'), 'true');

      const shell = page.getByTestId('tabs-box');
      await shell.locator('.kui-tabs-edge-right').waitFor();
      assert.equal(await shell.locator('.kui-tabs-edge-left').count(), 0);
      await shell.locator('[role="tablist"]').evaluate((el) => { el.scrollLeft = el.scrollWidth; });
      await shell.locator('.kui-tabs-edge-left').waitFor();
      await shell.locator('.kui-tabs-edge-right').waitFor({ state: 'detached' });
      assert.equal(await shell.locator('.kui-tabs-scroll-left').count(), 1);
    });
  });

  test('the action menu: keyboard, typeahead, confirmation and an empty menu', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('menu-trigger').click();
      const list = page.getByTestId('menu-list');
      await list.waitFor();
      assert.equal(await activeTestId(page), 'menu-list');
      assert.equal(await list.locator('[data-highlighted="true"]').count(), 0);
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.getByTestId('menu-list-en').getAttribute('data-highlighted'), 'true');
      await page.keyboard.type('d');
      assert.equal(await page.getByTestId('menu-list-de').getAttribute('data-highlighted'), 'true');
      await page.keyboard.press('Enter');
      await list.waitFor({ state: 'detached' });
      await page.locator('.kui-toast', { hasText: 'Deutsch' }).waitFor();
      assert.equal(await activeTestId(page), 'menu-trigger');

      await page.getByTestId('menu-trigger').click();
      await list.waitFor();
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await page.getByTestId('menu-confirm-content').waitFor();
      await page.getByTestId('menu-confirm-confirm').click();
      await page.locator('.kui-toast', { hasText: 'Reset' }).waitFor();

      await page.getByTestId('menu-empty-trigger').click();
      assert.equal(await page.getByTestId('menu-empty-content').count(), 0);
      assert.equal(await page.getByTestId('menu-empty-trigger').getAttribute('aria-expanded'), null);
    });
  });

  test('a press outside a popover closes it; one inside does not', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('popover-trigger').click();
      const content = page.getByTestId('popover-content');
      // Opened all the way first: the opening animation's own state is not what the press is about.
      await page.waitForFunction(() => document.querySelector('[data-testid="popover-content"]')?.getAttribute('data-state') === 'open');
      await content.getByText('Panel content').click();
      assert.equal(await content.getAttribute('data-state'), 'open');
      const t = await box(page.getByTestId('popover-trigger'));
      await page.mouse.click(t.x - 40, t.y - 30);
      await content.waitFor({ state: 'detached' });
    });
  });

  for (const [dir, into, back] of [['ltr', 'ArrowRight', 'ArrowLeft'], ['rtl', 'ArrowLeft', 'ArrowRight']]) {
    test(`the action menu's submenu by keyboard (${dir}): ${into} enters, ${back} returns`, async () => {
      await withGallery(dir === 'rtl' ? '?dir=rtl' : '', async (page) => {
        await page.getByTestId('menu-trigger').click();
        const list = page.getByTestId('menu-list');
        await list.waitFor();
        for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
        const more = page.getByTestId('menu-list-more');
        assert.equal(await list.getAttribute('aria-activedescendant'), await more.getAttribute('id'));
        await page.keyboard.press(back);
        assert.equal(await page.getByTestId('menu-list-more-subitems').count(), 0);
        await page.keyboard.press(into);
        const sub = page.getByTestId('menu-list-more-subitems');
        await sub.waitFor();
        assert.equal(await activeTestId(page), 'menu-list-more-subitems');
        assert.equal(await sub.getAttribute('aria-activedescendant'), await page.getByTestId('menu-list-more-subitems-ar').getAttribute('id'));
        await page.keyboard.press(back);
        assert.equal(await activeTestId(page), 'menu-list');
        assert.equal(await more.getAttribute('aria-expanded'), 'false');
        await page.keyboard.press(into);
        await sub.waitFor();
        await page.keyboard.press('Enter');
        await page.locator('.kui-toast', { hasText: 'Arabic' }).waitFor();
      });
    });
  }

  test('a select with a floating label is named by its label', async () => {
    await withGallery('', async (page) => {
      assert.equal(await page.getByRole('combobox', { name: 'Output', exact: true }).getAttribute('data-testid'), 'select-floating-popover');
    });
  });

  test('keyboard focus shows one indicator, which the tab list has room for', async () => {
    await withGallery('', async (page) => {
      // One real Tab press puts the page in keyboard mode, so later focus() calls match :focus-visible.
      await page.getByTestId('btn-size-1').focus();
      await page.keyboard.press('Tab');
      const marks = async (testId, ringOn = (el) => el) => page.getByTestId(testId).evaluate((el, ringSelector) => {
        const ringEl = ringSelector ? el.parentElement.querySelector(ringSelector) : el;
        el.blur();
        const before = getComputedStyle(ringEl).boxShadow;
        el.focus();
        // A hidden input's mark is drawn on the box that stands for it.
        const style = getComputedStyle(ringEl);
        return {
          visible: el.matches(':focus-visible'),
          outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
          ring: getComputedStyle(ringEl).boxShadow !== before,
        };
      }, typeof ringOn === 'string' ? ringOn : null);
      for (const [testId, ringOn] of [
        ['btn-primary-solid'], ['btn-neutral-ghost'], ['icon-badge'], ['popover-trigger'], ['tab-live'], ['select-popover'],
        ['mode-transcribe'], ['check-on', '.kui-checkbox-box'], ['copy'],
      ]) {
        const m = await marks(testId, ringOn);
        assert.ok(m.visible, `${testId} matches :focus-visible`);
        assert.equal(Number(m.outline) + Number(m.ring), 1, `${testId}: outline ${m.outline}, ring ${m.ring}`);
      }
      const room = await page.getByTestId('tab-live').evaluate((el) => {
        const list = el.closest('[role="tablist"]').getBoundingClientRect();
        const tab = el.getBoundingClientRect();
        const ring = parseFloat(getComputedStyle(el).getPropertyValue('--kui-state-focus-ring-width'));
        return { above: tab.top - list.top, below: list.bottom - tab.bottom, ring };
      });
      assert.ok(room.above >= room.ring && room.below >= room.ring, `room ${room.above}/${room.below} for a ${room.ring}px ring`);
    });
  });

  test('the light palette: every text on the page reaches 4.5:1 against what it is drawn on', async () => {
    await withGallery('?mode=light', async (page) => {
      await page.waitForTimeout(300);
      const failures = await page.evaluate(() => {
        const parse = (text) => {
          const m = /^rgba?\(([^)]+)\)$/.exec(text) ?? /^color\(srgb ([^)]+)\)$/.exec(text);
          if (!m) return null;
          const [rgb, alpha] = m[1].split('/');
          const parts = rgb.trim().split(/[\s,]+/).map(Number);
          const scale = text.startsWith('color(') ? 255 : 1;
          const a = alpha !== undefined ? Number(alpha) : parts[3] ?? 1;
          return [parts[0] * scale, parts[1] * scale, parts[2] * scale, a];
        };
        const over = (fg, bg) => [0, 1, 2].map((i) => fg[i] * fg[3] + bg[i] * (1 - fg[3])).concat(1);
        const luminance = (c) => {
          const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
        const backdrop = (el) => {
          const chain = [];
          for (let n = el; n; n = n.parentElement) chain.push(n);
          let bg = [255, 255, 255, 1];
          for (const n of chain.reverse()) {
            const c = parse(getComputedStyle(n).backgroundColor);
            if (c && c[3] > 0) bg = over(c, bg);
          }
          return bg;
        };
        const dimmed = (el) => { for (let n = el; n; n = n.parentElement) if (Number(getComputedStyle(n).opacity) < 1) return true; return false; };
        const out = [];
        const walker = document.createTreeWalker(document.querySelector('[data-testid="gallery"]'), NodeFilter.SHOW_TEXT);
        const seen = new Set();
        for (let t = walker.nextNode(); t; t = walker.nextNode()) {
          const el = t.parentElement;
          if (!t.textContent.trim() || seen.has(el) || !el.checkVisibility() || dimmed(el)) continue;
          if (el.closest('[disabled], [aria-disabled="true"], [aria-hidden="true"]')) continue;
          seen.add(el);
          const bg = backdrop(el);
          const fg = over(parse(getComputedStyle(el).color), bg);
          const r = ratio(fg, bg);
          if (r < 4.5) out.push(`${el.className || el.tagName} "${t.textContent.trim().slice(0, 20)}" ${r.toFixed(2)}:1`);
        }
        return out;
      });
      assert.deepEqual(failures, []);
    });
  });

  test('the scroll area shades: none at the top, full with more than 100px below', async () => {
    await withGallery('', async (page) => {
      const top = page.getByTestId('scroll-highlight-top');
      const bottom = page.getByTestId('scroll-highlight-bottom');
      await page.waitForFunction(() => document.querySelector('[data-testid="scroll-highlight-bottom"]')?.style.opacity === '1');
      assert.equal(await top.evaluate((el) => el.style.opacity), '0');
      await page.getByTestId('scroll-viewport').evaluate((el) => { el.scrollTop = 50; });
      await page.waitForFunction(() => document.querySelector('[data-testid="scroll-highlight-top"]')?.style.opacity === '0.5');
      assert.equal(await bottom.evaluate((el) => el.style.opacity), '1');
    });
  });

  test('right to left: an end-aligned menu lines up with its trigger on the left', async () => {
    await withGallery('?dir=rtl', async (page) => {
      await page.getByTestId('menu-trigger').click();
      const content = page.getByTestId('menu-content');
      await page.waitForFunction(() => document.querySelector('[data-testid="menu-content"]')?.style.visibility === 'visible');
      const [t, c] = await Promise.all([box(page.getByTestId('menu-trigger')), box(content)]);
      assert.ok(Math.abs(t.x - c.x) < 1, `left edges ${t.x} and ${c.x}`);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.kui-root')).direction), 'rtl');
      await page.keyboard.press('Escape');

      // A right-to-left tab list starts scrolled to the right, so what is hidden lies on the left.
      const shell = page.getByTestId('tabs-box');
      await shell.locator('.kui-tabs-edge-left').waitFor();
      assert.equal(await shell.locator('.kui-tabs-edge-right').count(), 0);
    });
  });

  test('with reduced motion the kit animates for at most 0.01 ms', async () => {
    await withGallery('', async (page) => {
      await page.getByTestId('open-modal').click();
      const content = page.getByTestId('modal-content');
      await content.waitFor();
      const duration = await content.evaluate((el) => getComputedStyle(el).animationDuration);
      assert.ok(parseFloat(duration) <= 0.00001, `animation ${duration}`);
    }, { reducedMotion: 'reduce' });
  });

  test('screenshots of the gallery: dark, light and right to left', async () => {
    for (const [name, query] of [['dark', ''], ['light', '?mode=light'], ['rtl', '?dir=rtl&locale=ru']]) {
      await withGallery(query, async (page) => {
        await page.waitForTimeout(300);
        await page.screenshot({ path: `${shotsDir}/gallery-${name}.png`, fullPage: true });
      });
    }
  });
});

describe('the application page', () => {
  test('runs under the release policy with a frozen prototype and shows the sign-in card', async () => {
    const session = await openPage(browser.context, `${app.url}/`, {
      responses: { auth_methods: { email_password_allowed: true, allowed_oauth_providers: [], country_known: true }, auth_legal_documents: [] },
      setup: "fake.handle('auth_me', () => { throw { status: 401, code: 'not_authenticated', message: 'Sign in to continue.', fields: [] }; });",
    });
    try {
      await session.page.getByRole('heading', { name: 'Sign in to Tolkaro' }).waitFor();
      assert.deepEqual(await session.problems(), []);
      const assets = await session.page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
      assert.equal(assets.filter((p) => p.endsWith('.js')).length, 1);
      assert.equal(assets.filter((p) => p.endsWith('.css')).length, 1);
    } finally {
      await session.page.close();
    }
  });
});
