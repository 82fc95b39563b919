import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage, serve } from './harness.mjs';

const galleryDir = fileURLToPath(new URL('../../test-results/dist/gallery', import.meta.url));
const shotsDir = fileURLToPath(new URL('../../test-results', import.meta.url));

const endpoint = (id, extra = {}) => ({ id, name: id, isDefault: false, channels: 2, sampleRate: 48000, monitoredOutputId: null, excludesCurrentProcessAudio: false, ...extra });
const RESPONSES = {
  audio_list_devices: {
    inputs: [endpoint('alsa_input.usb', { name: 'USB microphone', isDefault: true }), endpoint('alsa_input.builtin', { name: 'Built-in microphone' })],
    outputs: [endpoint('alsa_output.speakers', { name: 'Speakers', isDefault: true }), endpoint('alsa_output.headset', { name: 'Headset' })],
    systemSources: [endpoint('linux-default-monitor:alsa_output.speakers', { name: 'Default system audio', isDefault: true, monitoredOutputId: 'alsa_output.speakers' })],
  },
  openai_key_status: { configured: true },
  realtime_start: null,
  realtime_stop_all: null,
  realtime_set_playback_volume: null,
  realtime_set_playback_enabled: null,
};

let gallery, browser;
before(async () => {
  [gallery, browser] = await Promise.all([serve(galleryDir), launch()]);
  await mkdir(shotsDir, { recursive: true });
});
after(async () => {
  await browser?.close();
  await gallery?.close();
});

async function withWorkspace({ size = { width: 1280, height: 900 }, locale = 'en', responses = RESPONSES } = {}, body) {
  const session = await openPage(browser.context, `${gallery.url}/?view=workspace&locale=${locale}`, { responses });
  const { page } = session;
  try {
    await page.setViewportSize(size);
    await page.getByTestId('workspace').waitFor();
    await body(page);
    assert.deepEqual(await session.problems(), []);
  } finally {
    await page.close();
  }
}

const emit = (page, payload) => page.evaluate((p) => window.__kelvaraFake.emit('realtime:event', p), payload);
const started = async (page) => {
  const button = page.getByTestId('session-button');
  await page.waitForFunction(() => !document.querySelector('[data-testid="session-button"]')?.disabled);
  await button.click();
  await emit(page, { channel: 'microphone', kind: 'status', status: 'listening' });
  await page.getByTestId('channel-microphone-status').filter({ hasText: 'Live' }).waitFor();
};

describe('the live workspace in Chromium on the fake bridge', () => {
  test('Enter starts and Space stops: the session button keeps the focus while pending and after', async () => {
    await withWorkspace({}, async (page) => {
      await page.waitForFunction(() => !document.querySelector('[data-testid="session-button"]')?.disabled);
      // Each start and stop waits for the test, so the pending state is seen.
      await page.evaluate(() => {
        for (const cmd of ['realtime_start', 'realtime_stop_all']) {
          window.__kelvaraFake.handle(cmd, () => new Promise((resolve) => { window.__release = resolve; }));
        }
      });
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid'));
      const busy = (on) => page.waitForFunction((want) => document.querySelector('[data-testid="session-button"]').hasAttribute('aria-busy') === want, on);
      await page.getByTestId('session-button').focus();
      for (const [key, label] of [['Enter', 'Stop session'], ['Space', 'Start session']]) {
        await page.keyboard.press(key);
        await busy(true);
        assert.equal(await focused(), 'session-button', `pending after ${key}`);
        await page.evaluate(() => window.__release(null));
        await busy(false);
        assert.equal(await page.getByTestId('session-button').textContent(), label);
        assert.equal(await focused(), 'session-button', `after ${key}`);
      }
    });
  });

  test('a scripted session: start, transcript rows, copy to the clipboard, stop', async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: gallery.url });
    await withWorkspace({}, async (page) => {
      await started(page);
      const starts = await page.evaluate(() => window.__kelvaraFake.calls.filter((c) => c.cmd === 'realtime_start').map((c) => c.args.request));
      assert.deepEqual(starts, [{
        channel: 'microphone', mode: 'translate', playbackEnabled: true, playbackVolumeDb: 0, inputDeviceId: 'alsa_input.usb',
        outputDeviceId: 'alsa_output.speakers', targetLanguage: 'en',
      }]);
      for (const delta of ['Добрый ', 'день']) await emit(page, { channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'a', delta });
      await emit(page, { channel: 'microphone', kind: 'output_transcript_completed', segmentId: 'a', text: 'Good afternoon' });
      await emit(page, { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'a', text: '' });
      await emit(page, { channel: 'microphone', kind: 'level', level: 0.62 });
      const row = page.getByTestId('transcript-row');
      // The screen takes the session's changes in showings: the translation may show before the
      // completed original does.
      await page.locator('[data-testid="transcript-row"]:not(.is-partial)', { hasText: 'Good afternoon' }).waitFor();
      assert.equal(await row.count(), 1);
      assert.equal(await row.locator('.transcript-original').textContent(), 'Добрый день');
      assert.equal(await row.getAttribute('class'), 'transcript-row');

      await page.getByTestId('transcript-copy').click();
      await page.locator('.kui-toast', { hasText: 'Transcript copied' }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'You: Добрый день\nTranslation: Good afternoon');
      await page.screenshot({ path: `${shotsDir}/workspace-live-1280.png` });

      await page.getByTestId('session-button').click();
      await page.getByTestId('session-button').filter({ hasText: 'Start session' }).waitFor();
      assert.equal(await page.getByTestId('channel-microphone-status').count(), 0);
    });
  });

  const VIEWPORT = '[data-testid="transcript-scroll-viewport"]';
  const lines = (page, from, count, prefix = 'Line') => page.evaluate(([from, count, prefix]) => {
    for (let i = from; i < from + count; i++) {
      window.__kelvaraFake.emit('realtime:event', { channel: i % 2 ? 'system' : 'microphone', kind: 'input_transcript_completed', segmentId: `${prefix}${i}`, text: `${prefix} number ${i}` });
    }
  }, [from, count, prefix]);
  const shown = (page, count) => page.getByTestId('transcript-count').filter({ hasText: new RegExp(`^${count}$`) }).waitFor();
  const fromEnd = (page) => page.locator(VIEWPORT).evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
  // Wheel and key scrolls glide: the view's position once it has held for three frames.
  const settled = (page) => page.evaluate((sel) => new Promise((done) => {
    const el = document.querySelector(sel);
    let last = el.scrollTop;
    let still = 0;
    const frame = () => {
      still = el.scrollTop === last ? still + 1 : 0;
      last = el.scrollTop;
      if (still >= 3) done(last); else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }), VIEWPORT);
  const atEnd = (page) => page.waitForFunction((sel) => {
    const el = document.querySelector(sel);
    return el.scrollHeight > el.clientHeight + 100 && el.scrollHeight - el.clientHeight - el.scrollTop < 2;
  }, VIEWPORT);

  test('a line break in a transcript text starts a new line', async () => {
    await withWorkspace({}, async (page) => {
      await started(page);
      await emit(page, { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'a', text: 'one\ntwo' });
      await emit(page, { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'b', text: 'one two' });
      await page.waitForFunction(() => document.querySelectorAll('.transcript-original').length === 2);
      const [broken, single] = await page.locator('.transcript-original').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().height));
      assert.ok(broken > single * 1.5, `two lines ${broken} px, one line ${single} px`);
    });
  });

  test('the transcript follows new lines until the user scrolls back, by wheel or by keys, and again from the end', async () => {
    await withWorkspace({ size: { width: 860, height: 680 } }, async (page) => {
      await started(page);
      await lines(page, 0, 30);
      await shown(page, 30);
      await atEnd(page);
      const view = page.locator(VIEWPORT);
      assert.deepEqual(await view.evaluate((el) => [el.tabIndex, el.getAttribute('role')]), [0, 'group']);
      assert.equal(await page.getByRole('group', { name: 'Session transcript' }).getAttribute('data-testid'), 'transcript-scroll-viewport');

      // The wheel, back up: a new line then leaves the view where the user put it.
      const box = await view.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -600);
      await page.waitForFunction((sel) => document.querySelector(sel).scrollTop > 0 && document.querySelector(sel).scrollHeight - document.querySelector(sel).clientHeight - document.querySelector(sel).scrollTop > 300, VIEWPORT);
      const before = await settled(page);
      await lines(page, 30, 3);
      await shown(page, 33);
      // Two frames: when the view follows, it has moved by then.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await view.evaluate((el) => el.scrollTop), before, 'the view stays where the wheel left it');

      // End reaches the end: following resumes.
      await view.focus();
      await page.keyboard.press('End');
      await atEnd(page);
      await lines(page, 33, 3);
      await shown(page, 36);
      await atEnd(page);

      // The keys scroll it, and scrolling back by keys stops the following as the wheel does.
      await page.keyboard.press('PageUp');
      await page.waitForFunction((sel) => { const el = document.querySelector(sel); return el.scrollHeight - el.clientHeight - el.scrollTop > 200; }, VIEWPORT);
      const paged = await view.evaluate((el) => el.scrollTop);
      await page.keyboard.press('ArrowUp');
      await page.waitForFunction(([sel, top]) => document.querySelector(sel).scrollTop < top, [VIEWPORT, paged]);
      const held = await settled(page);
      await lines(page, 36, 3);
      await shown(page, 39);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await view.evaluate((el) => el.scrollTop), held, 'the view stays where the keys left it');
      await page.keyboard.press('Home');
      await page.waitForFunction((sel) => document.querySelector(sel).scrollTop === 0, VIEWPORT);
      await page.keyboard.press('PageDown');
      await page.waitForFunction((sel) => document.querySelector(sel).scrollTop > 0, VIEWPORT);
      await page.keyboard.press('End');
      await atEnd(page);
      await lines(page, 39, 1);
      await shown(page, 40);
      await atEnd(page);
      await page.screenshot({ path: `${shotsDir}/workspace-live-860.png` });

      // Scrolled away, then cleared: the new transcript is followed from its first lines.
      await page.keyboard.press('Home');
      await page.waitForFunction((sel) => document.querySelector(sel).scrollTop === 0, VIEWPORT);
      await page.getByTestId('transcript-clear').click();
      await shown(page, 0);
      await lines(page, 0, 30, 'Again');
      await shown(page, 30);
      await atEnd(page);
    });
  });

  test('without compositing, each change of the list is drawn with the newest line already in view', async () => {
    await withWorkspace({ size: { width: 860, height: 680 } }, async (page) => {
      await started(page);
      await page.evaluate(() => { document.documentElement.dataset.compositing = 'software'; });
      await lines(page, 0, 30);
      await shown(page, 30);
      await atEnd(page);
      // Read as each change is made, before it is drawn: a scroll at a later frame would have
      // drawn the change short of the end first.
      await page.evaluate((sel) => {
        const el = document.querySelector(sel);
        window.__shortOfEnd = [];
        window.__changes = 0;
        new MutationObserver(() => {
          window.__changes++;
          const left = el.scrollHeight - el.clientHeight - el.scrollTop;
          if (left >= 2) window.__shortOfEnd.push(left);
        }).observe(el, { childList: true, subtree: true, characterData: true });
      }, VIEWPORT);
      // A new row, then a new row of many words, each in a showing of its own.
      for (let k = 0; k < 6; k++) {
        await lines(page, 30 + k, 1);
        await shown(page, 31 + 2 * k);
        await page.evaluate((k) => window.__kelvaraFake.emit('realtime:event',
          { channel: 'microphone', kind: 'input_transcript_delta', segmentId: `Grow${k}`, delta: `Growing ${'word '.repeat(20 + k)}` }), k);
        await shown(page, 32 + 2 * k);
      }
      const { changes, shortOfEnd } = await page.evaluate(() => ({ changes: window.__changes, shortOfEnd: window.__shortOfEnd }));
      assert.ok(changes >= 12, `${changes} changes seen`);
      assert.deepEqual(shortOfEnd, [], 'px short of the newest line as changes were drawn');
    });
  });

  test('bursts of rows far faster than frames end at the newest line, every time', async () => {
    for (const compositing of ['accelerated', 'software']) {
      await withWorkspace({ size: { width: 860, height: 680 } }, async (page) => {
        await started(page);
        await page.evaluate((path) => { document.documentElement.dataset.compositing = path; }, compositing);
        for (let run = 0; run < 5; run++) {
          // 2,000 rows in some forty tasks, each a few ms apart: many rows to a frame.
          await page.evaluate((run) => new Promise((done) => {
            let i = 0;
            const next = () => {
              for (let k = 0; k < 50; k++, i++) {
                window.__kelvaraFake.emit('realtime:event', { channel: i % 2 ? 'system' : 'microphone', kind: 'input_transcript_completed',
                  segmentId: `b${run}-${i}`, text: `Burst ${run} row ${i} ${'word '.repeat(i % 13)}` });
              }
              if (i < 2000) setTimeout(next, 2); else done();
            };
            next();
          }), run);
          await shown(page, 2000 * (run + 1));
          // Within a few frames of the last row showing, not after a glide over thousands of rows.
          const distance = await page.evaluate((sel) => new Promise((done) => {
            let frames = 0;
            const check = () => {
              const el = document.querySelector(sel);
              const left = el.scrollHeight - el.clientHeight - el.scrollTop;
              if (left < 2 || ++frames > 10) done(left); else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }), VIEWPORT);
          assert.ok(distance < 2, `${compositing}, burst ${run}: ${distance} px short of the newest line`);
          const last = await page.getByTestId('transcript-row').last().textContent();
          assert.match(last, new RegExp(`Burst ${run} row 1999`), `${compositing}, burst ${run}`);
          const row = await page.getByTestId('transcript-row').last().boundingBox();
          const box = await page.locator(VIEWPORT).boundingBox();
          assert.ok(row.y + row.height <= box.y + box.height + 1 && row.y >= box.y, `${compositing}, burst ${run}: the newest row is in view`);
        }
      });
    }
  });

  test('a real drag on the volume slider keeps its popover open, and sends the newest value', async () => {
    await withWorkspace({}, async (page) => {
      await started(page);
      const control = page.getByTestId('channel-microphone-playback-popover');
      await control.hover();
      const content = page.getByTestId('channel-microphone-playback-popover-content');
      await content.waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="channel-microphone-playback-popover-content"]')?.style.visibility === 'visible');
      const slider = page.getByTestId('channel-microphone-playback-slider');
      const box = await slider.boundingBox();
      const thumbX = box.x + box.width * (2 / 3);
      await page.mouse.move(thumbX, box.y + box.height / 2);
      await page.mouse.down();
      // Far outside both areas, well past the close delay, while the button is still held.
      await page.mouse.move(box.x + 2, box.y + 300, { steps: 8 });
      await page.waitForTimeout(400);
      assert.equal(await content.getAttribute('data-state'), 'open');
      await page.screenshot({ path: `${shotsDir}/workspace-volume.png` });
      await page.mouse.up();
      await content.waitFor({ state: 'hidden' });
      const value = Number(await slider.evaluate((el) => el.value).catch(() => 'NaN'));
      const calls = await page.evaluate(() => window.__kelvaraFake.calls.filter((c) => c.cmd === 'realtime_set_playback_volume').map((c) => c.args));
      assert.ok(calls.length >= 1, 'the drag reached the native side');
      assert.equal(calls.at(-1).volumeDb, -24, `last call ${JSON.stringify(calls.at(-1))}`);
      assert.ok(Number.isNaN(value) || value === -24);
    });
  });

  test('level events a few milliseconds apart reach the meter together, the newest shown', async () => {
    await withWorkspace({}, async (page) => {
      await started(page);
      // Twenty events, one every 5 ms: shown one by one they would change the meter twenty times.
      await page.evaluate(() => new Promise((done) => {
        const meter = document.querySelector('[data-testid="channel-microphone-level"]');
        window.__meterChanges = 0;
        new MutationObserver((changes) => { window.__meterChanges += changes.length; })
          .observe(meter, { attributes: true, attributeFilter: ['aria-label'] });
        let level = 0;
        const next = () => {
          level += 1;
          window.__kelvaraFake.emit('realtime:event', { channel: 'microphone', kind: 'level', level: level / 100 });
          if (level < 20) setTimeout(next, 5); else done();
        };
        next();
      }));
      await page.getByRole('img', { name: 'Input level 20%' }).waitFor();
      const changes = await page.evaluate(() => window.__meterChanges);
      assert.ok(changes <= 6, `the meter changed ${changes} times for 20 events`);
    });
  });

  test('without compositing the meter steps and the LIVE mark stays lit; with it both move', async () => {
    await withWorkspace({}, async (page) => {
      await started(page);
      await emit(page, { channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'a', delta: 'Hello' });
      await page.locator('.live-word').waitFor();
      const motion = (path) => page.evaluate((value) => {
        document.documentElement.dataset.compositing = value;
        const fill = getComputedStyle(document.querySelector('.audio-level > span'));
        return { glide: fill.transitionDuration, pulse: getComputedStyle(document.querySelector('.live-word')).animationName };
      }, path);
      assert.deepEqual(await motion('software'), { glide: '0s', pulse: 'none' });
      assert.deepEqual(await motion('accelerated'), { glide: '0.08s', pulse: 'live-pulse' });
    });
  });

  test('at the window\'s first size, a long device name stays inside its routing select', async () => {
    const long = 'Playback/recording through the PulseAudio sound server';
    const responses = { ...RESPONSES, audio_list_devices: {
      ...RESPONSES.audio_list_devices,
      inputs: [endpoint('default', { name: long, isDefault: true })],
      outputs: [endpoint('default', { name: long, isDefault: true })],
    } };
    await withWorkspace({ size: { width: 860, height: 680 }, responses }, async (page) => {
      await page.getByTestId('tab-settings').click();
      await page.locator('.routing-group [role="combobox"]').first().waitFor();
      const overflow = await page.locator('.routing-group').evaluateAll((groups) => groups.flatMap((group) => {
        const box = group.getBoundingClientRect();
        return [...group.querySelectorAll('[role="combobox"]')]
          .map((select) => select.getBoundingClientRect())
          .filter((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5)
          .map((r) => `${group.dataset.testid}: ${Math.round(r.left)}..${Math.round(r.right)} in ${Math.round(box.left)}..${Math.round(box.right)}`);
      }));
      assert.deepEqual(overflow, []);
    });
  });

  test('a help button\'s description, as the accessibility tree gives it, is its help text, closed and focused', async () => {
    await withWorkspace({}, async (page) => {
      const cdp = await page.context().newCDPSession(page);
      const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
      const described = async () => {
        const { nodes } = await cdp.send('Accessibility.queryAXTree', { nodeId: root.nodeId, accessibleName: 'About microphone channel', role: 'button' });
        return nodes.map((n) => ({ description: n.description?.value, focused: n.properties?.some((p) => p.name === 'focused' && p.value.value) ?? false }));
      };
      const help = 'Captures your microphone and can play translated speech through the selected output.';
      assert.deepEqual(await described(), [{ description: help, focused: false }]);
      await page.getByRole('button', { name: 'About microphone channel' }).focus();
      assert.deepEqual(await described(), [{ description: help, focused: true }]);
      await cdp.detach();
    });
  });

  test('screenshots: the minimum window in one column, and Arabic right to left', async () => {
    await withWorkspace({ size: { width: 640, height: 560 } }, async (page) => {
      await page.waitForTimeout(300);
      const columns = await page.locator('.channel-grid').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
      assert.equal(columns, 1);
      const filters = await page.locator('.channel-panel').evaluateAll((els) => els.map((el) => getComputedStyle(el).filter));
      assert.deepEqual(filters, ['none', 'saturate(0.58) brightness(0.72)']);
      await page.screenshot({ path: `${shotsDir}/workspace-640.png` });
    });
    await withWorkspace({ locale: 'ar' }, async (page) => {
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
      await page.getByTestId('tab-settings').click();
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${shotsDir}/workspace-settings-ar.png` });
      await page.getByTestId('tab-live').click();
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${shotsDir}/workspace-live-ar.png` });
    });
  });
});
