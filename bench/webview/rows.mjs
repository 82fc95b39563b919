// Long transcripts: a language switch and the frame rate while streaming, with 20 rows and with
// 2,000, in the application's workspace page. Run through rows.sh.
//   node rows.mjs APP [SECONDS] [SWITCHES]
import { loadavg } from 'node:os';
import { startApp } from '../../tests/e2e/ui.mjs';
import { pageScript, signInWithBothChannels } from './signed_in_page.mjs';
import { fixed, median, sleep } from './measure.mjs';
import { measure, sessionEvents, summarize } from './page_frames.mjs';

const [app, secondsText = '10', switchesText = '6'] = process.argv.slice(2);
const seconds = Number(secondsText);
const switches = Number(switchesText);

// `count` completed rows, the channels taking turns, each with a transcript and a translation.
function rows(count) {
  const payloads = [];
  for (let i = 0; i < count; ++i) {
    const channel = i % 2 ? 'system' : 'microphone';
    payloads.push({ channel, kind: 'input_transcript_completed', segmentId: `row-${i}`, text: `Row ${i}: a sentence that was said some time ago, as long as most are.` });
    payloads.push({ channel, kind: 'output_transcript_completed', segmentId: `row-${i}`, text: `Ligne ${i} : une phrase dite il y a un moment.` });
  }
  return payloads;
}

// Runs in the page: picks `locale` in the language menu and answers the time from the choice to
// the second animation frame after the page shows the new language.
const SWITCH = `
  const [locale] = arguments;
  const wait = (test) => new Promise((resolve) => { const poll = () => (test() ? resolve() : setTimeout(poll, 5)); poll(); });
  document.querySelector('[data-testid="language-menu-button"]').click();
  await wait(() => document.querySelector('[role="menuitem"] [lang="' + locale + '"]'));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const item = document.querySelector('[role="menuitem"] [lang="' + locale + '"]').closest('[role="menuitem"]');
  const started = performance.now();
  item.click();
  await wait(() => document.documentElement.lang === locale);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  done(performance.now() - started);`;

const ui = await startApp({ binary: app });
let failed = false;
try {
  await ui.call('POST', `${ui.session}/timeouts`, { script: 600000 });
  const run = pageScript(ui);
  const emit = (payloads) => run(`await window.__KELVARA__.invoke('test_emit_events', { event: 'realtime:event', payloads: arguments[0], intervalMs: 0 }); done(true);`, [payloads]);
  await signInWithBothChannels(ui, run);
  await sleep(2000);

  const results = [];
  for (const count of [20, 2000]) {
    await ui.run('document.querySelector(\'[data-testid="transcript-clear"]\')?.click();');
    await emit([{ channel: 'microphone', kind: 'status', status: 'listening' }, { channel: 'system', kind: 'status', status: 'listening' }]);
    for (let from = 0; from < count; from += 500) await emit(rows(Math.min(500, count - from)).map((p) => ({ ...p, segmentId: `${p.segmentId}-${from}` })));
    await ui.until(`${count} rows`, () => ui.run('return document.querySelector(\'[data-testid="transcript-count"]\').textContent;').then((n) => Number(n) === count), 300000);
    await sleep(1500);
    const times = [];
    for (let i = 0; i < switches; ++i) times.push(await run(SWITCH, [i % 2 ? 'en' : 'ru']));
    const stream = sessionEvents(seconds);
    const frames = summarize(await run(measure, [seconds * 1000 + 500, stream.payloads.filter((p) => p.kind !== 'status' || p.status !== 'idle'), 'realtime:event']));
    await emit([{ channel: 'microphone', kind: 'status', status: 'idle' }, { channel: 'system', kind: 'status', status: 'idle' }]);
    results.push({ count, times, frames });
  }
  const path = process.env.KELVARA_WEBVIEW_HW_ACCEL ?? 'auto';
  console.log(`Long transcripts, KELVARA_WEBVIEW_HW_ACCEL=${path}, 860×680 on Xvfb, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`Language switch: from the menu item's click to the second frame after the page shows the language, median of ${switches};`);
  console.log(`streaming: ${seconds} s of two live channels (levels and transcript deltas), frames a second in the page.`);
  for (const r of results) {
    console.log(`  ${String(r.count).padStart(5)} rows: language switch ${fixed(median(r.times))} ms (runs ${r.times.map((t) => fixed(t)).join(', ')}); ` +
                `streaming ${fixed(r.frames.frames / (seconds + 0.5), 1)} frames a second (${r.frames.missed} dropped, longest gap ${fixed(r.frames.longestGap)} ms)`);
  }
  const [few, many] = results;
  console.log(`  ratio 2,000 / 20 rows: language switch ${(median(many.times) / median(few.times)).toFixed(2)}, frame rate ${(many.frames.frames / few.frames.frames).toFixed(2)}`);
} catch (error) {
  console.error(`rows benchmark failed: ${error.message}`);
  failed = true;
} finally {
  await ui.close();
}
process.exit(failed ? 1 : 0);
