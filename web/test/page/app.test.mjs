import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage, serve } from './harness.mjs';

// The application page in Chromium under the release policy, with the fake bridge.
const appDir = fileURLToPath(new URL('../../test-results/dist/app', import.meta.url));
const shotsDir = fileURLToPath(new URL('../../test-results', import.meta.url));

const METHODS = {
  email_password_allowed: true,
  allowed_oauth_providers: ['google', 'github', 'yandex'],
  oauth_client_ids: { github: 'gh-client', google: 'g-client', yandex: 'y-client' },
  country_known: true,
  allowed_email_domains: [],
};
const DOCUMENTS = [
  { documentSlug: 'terms', title: 'Terms of Service', version: '2024-05', language: 'en', requiredForRegistration: true },
  { documentSlug: 'privacy', title: 'Privacy Policy', version: '3', language: 'en', requiredForRegistration: true },
];
const SIGNED_OUT = `fake.handle('auth_me', () => { throw { status: 401, code: 'not_authenticated', message: 'Sign in to continue.', fields: [] }; });`;

let app, browser;
before(async () => {
  [app, browser] = await Promise.all([serve(appDir), launch()]);
  await mkdir(shotsDir, { recursive: true });
});
after(async () => {
  await browser?.close();
  await app?.close();
});

async function withApp({ setup = '', viewport, colorScheme } = {}, body) {
  const session = await openPage(browser.context, `${app.url}/`, {
    responses: { auth_methods: METHODS, auth_legal_documents: DOCUMENTS }, setup: SIGNED_OUT + setup,
  });
  const { page } = session;
  try {
    if (viewport) await page.setViewportSize(viewport);
    if (colorScheme) await page.emulateMedia({ colorScheme });
    await page.getByTestId('auth-card').waitFor();
    await body(page);
    assert.deepEqual(await session.problems(), []);
  } finally {
    await page.close();
  }
}

const focusedTestId = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName);

describe('the sign-in screen', () => {
  test('signs in with the keyboard alone: tab order, Enter submits, Escape closes the consent dialog', async () => {
    await withApp({ setup: `localStorage.setItem('kelvara-tolkaro:locale', 'en'); localStorage.removeItem('kelvara-tolkaro:auth-legal-consent'); fake.handle('auth_login', (args) => { window.__login = args; return { email: 'ann@example.com', name: 'Ann Lee' }; });` }, async (page) => {
      await page.keyboard.press('Tab');
      assert.equal(await focusedTestId(page), 'language-menu-button');
      await page.keyboard.press('Tab');
      assert.equal(await focusedTestId(page), 'login-username');
      await page.keyboard.type('ann');
      await page.keyboard.press('Tab');
      assert.equal(await focusedTestId(page), 'login-password');
      await page.keyboard.type('correct horse');
      await page.keyboard.press('Tab');
      assert.equal(await focusedTestId(page), 'login-submit');
      await page.keyboard.press('Tab');
      assert.equal(await focusedTestId(page), 'auth-oauth-google');

      await page.getByTestId('login-password').focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await focusedTestId(page), 'login-password');
      assert.equal(await page.evaluate(() => window.__login), undefined);

      await page.keyboard.press('Enter');
      await dialog.waitFor();
      // Ticking the first document ticks both; then Tab reaches Accept.
      await page.getByTestId('legal-consent-terms').focus();
      await page.keyboard.press('Space');
      assert.equal(await page.getByTestId('legal-consent-privacy').isChecked(), true);
      await page.getByTestId('legal-consent-confirm').focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('workspace').waitFor();
      assert.deepEqual(await page.evaluate(() => window.__login), {
        request: {
          username: 'ann', password: 'correct horse',
          acceptedLegalDocuments: [
            { documentSlug: 'terms', version: '2024-05', language: 'en' },
            { documentSlug: 'privacy', version: '3', language: 'en' },
          ],
        },
      });
      assert.equal(await page.locator('.account-name').textContent(), 'Ann Lee');
    });
  });

  test('the language menu switches the language, and the choice survives a reload', async () => {
    await withApp({}, async (page) => {
      await page.getByTestId('language-menu-button').click();
      await page.getByRole('menuitem', { name: 'Русский' }).click();
      await page.getByRole('heading', { name: 'Вход в Tolkaro' }).waitFor();
      await page.reload();
      await page.getByRole('heading', { name: 'Вход в Tolkaro' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
      await page.getByTestId('language-menu-button').click();
      await page.getByRole('menuitem', { name: 'العربية' }).click();
      await page.getByRole('heading', { name: 'تسجيل الدخول إلى Tolkaro' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
      await page.evaluate(() => localStorage.removeItem('kelvara-tolkaro:locale'));
    });
  });

  test('screenshots of the sign-in card for review', async () => {
    for (const [width, height] of [[640, 560], [860, 680]]) {
      for (const colorScheme of ['dark', 'light']) {
        for (const locale of ['en', 'ru', 'ar']) {
          await withApp({ viewport: { width, height }, colorScheme, setup: `localStorage.setItem('kelvara-tolkaro:locale', '${locale}');` }, async (page) => {
            await page.waitForTimeout(250);
            await page.screenshot({ path: `${shotsDir}/sign-in-${width}x${height}-${colorScheme}-${locale}.png` });
            const card = await page.getByTestId('auth-card').boundingBox();
            assert.ok(card.width <= width, 'the card fits the window');
          });
        }
      }
    }
  });

  test('the layout: update card along the bottom when narrow, footer scaled on a low window, menu at the start in Arabic', async () => {
    await withApp({ viewport: { width: 640, height: 600 }, setup: "localStorage.setItem('kelvara-tolkaro:locale', 'en');" }, async (page) => {
      await page.waitForFunction(() => window.__kelvaraFake.listenerCount('update:available') === 1);
      await page.evaluate(() => window.__kelvaraFake.emit('update:available', { available: true, currentVersion: '0.1.5', version: '0.2.0', notes: null }));
      const card = await page.getByTestId('update-card').boundingBox();
      assert.ok(card.x <= 16 && card.x + card.width >= 624, `update card ${JSON.stringify(card)}`);
      const footer = await page.evaluate(() => getComputedStyle(document.querySelector('.app-shell > footer')).transform);
      assert.match(footer, /^matrix\(0\.9, 0, 0, 0\.9/);
      await page.screenshot({ path: `${shotsDir}/sign-in-update-card-640x600.png` });
      await page.getByTestId('update-install').click();
      await page.getByText('Something went wrong. Please try again.').waitFor();
    });
    await withApp({ viewport: { width: 860, height: 680 }, setup: "localStorage.setItem('kelvara-tolkaro:locale', 'ar');" }, async (page) => {
      const menu = await page.getByTestId('language-menu-button').boundingBox();
      const card = await page.getByTestId('auth-card').boundingBox();
      assert.ok(menu.x - card.x < 40, `menu ${menu.x} card ${card.x}`);
    });
  });

  test('the consent dialog for review', async () => {
    await withApp({ viewport: { width: 860, height: 680 }, setup: "localStorage.setItem('kelvara-tolkaro:locale', 'en'); localStorage.removeItem('kelvara-tolkaro:auth-legal-consent');" }, async (page) => {
      await page.getByTestId('login-username').fill('ann');
      await page.getByTestId('login-submit').click();
      await page.getByRole('dialog').waitFor();
      await page.waitForTimeout(450);
      await page.screenshot({ path: `${shotsDir}/sign-in-consent-860x680.png` });
      // The document link opens natively, not in the page.
      await page.getByRole('link', { name: 'Terms of Service' }).click();
      await page.waitForFunction(() => window.__kelvaraFake.calls.some((c) => c.cmd === 'auth_open_legal_document'));
      assert.equal(page.url().startsWith('http://127.0.0.1'), true);
    });
  });
});

describe('the backdrop', () => {
  // The backdrop alone (the stage and footer hidden) as the page draws it on a path, at two sizes.
  async function backdrop(compositing, viewport) {
    let shot;
    // Marked as the shell marks it, before the page's scripts run (here the root is not made yet).
    const mark = `new MutationObserver((_, observer) => {
      if (!document.documentElement) return;
      document.documentElement.dataset.compositing = '${compositing}';
      observer.disconnect();
    }).observe(document, { childList: true });`;
    await withApp({ viewport, setup: mark }, async (page) => {
      await page.evaluate(() => {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync('.center-stage, .app-shell > footer { visibility: hidden !important; }');
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      });
      assert.equal(await page.locator('canvas.shell-backdrop').count(), compositing === 'software' ? 1 : 0);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      shot = (await page.screenshot()).toString('base64');
    });
    return shot;
  }

  test('without compositing the canvas draws what the style sheet draws with it', async () => {
    for (const viewport of [{ width: 1100, height: 800 }, { width: 700, height: 520 }]) {
      const [styled, drawn] = [await backdrop('accelerated', viewport), await backdrop('software', viewport)];
      const session = await openPage(browser.context, `${app.url}/`, { responses: { auth_methods: METHODS, auth_legal_documents: DOCUMENTS }, setup: SIGNED_OUT });
      try {
        const { largest, over1, lit } = await session.page.evaluate(async ([a, b]) => {
          const pixels = async (base64) => {
            const image = new Image();
            image.src = `data:image/png;base64,${base64}`;
            await image.decode();
            const canvas = new OffscreenCanvas(image.width, image.height);
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            return context.getImageData(0, 0, image.width, image.height).data;
          };
          const [x, y] = [await pixels(a), await pixels(b)];
          let largest = 0;
          let over1 = 0;
          let lit = 0;
          for (let i = 0; i < x.length; ++i) {
            const difference = Math.abs(x[i] - y[i]);
            largest = Math.max(largest, difference);
            if (difference > 1) ++over1;
            if (i % 4 !== 3 && x[i] > 8) ++lit;
          }
          return { largest, over1, lit };
        }, [styled, drawn]);
        assert.ok(lit > 1000, `${viewport.width}×${viewport.height}: the backdrop shows (${lit} lit channels)`);
        assert.ok(largest <= 3, `${viewport.width}×${viewport.height}: largest channel difference ${largest}`);
        assert.ok(over1 < 0.001 * viewport.width * viewport.height, `${viewport.width}×${viewport.height}: ${over1} channels differ by more than 1`);
      } finally {
        await session.page.close();
      }
    }
  });
});
