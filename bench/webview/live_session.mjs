// The front end under a live session: the application's workspace page, signed in at the fake
// account service, gets realtime events from the native side (the test build's event feed) at
// about 40 level events and 20 transcript deltas a second; the page counts the frames it drops
// and its longest task. A quiet stretch without events first gives this machine's own floor.
//   node live_session.mjs APP [SECONDS]
import { loadavg } from 'node:os';
import { drivenApp } from './driven_app.mjs';
import { fixed } from './measure.mjs';
import { measure, sessionEvents, summarize } from './page_frames.mjs';

const [app, secondsText = '20'] = process.argv.slice(2);
const seconds = Number(secondsText);
const quietSeconds = Math.min(seconds, 10);
const { run, end } = await drivenApp(app);
let failed = false;
try {
  const login = await run(`done(await window.__KELVARA__.invoke('auth_login',
    { request: { username: 'alice', password: 'correct horse' } }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })));`);
  if (!login.ok) throw new Error(`sign-in failed: ${JSON.stringify(login)}`);
  const shown = await run(`
    const deadline = Date.now() + 20000;
    while (!document.querySelector('[data-testid="workspace"]') && Date.now() < deadline)
      await new Promise((resolve) => setTimeout(resolve, 50));
    await new Promise((resolve) => setTimeout(resolve, 2000)); // the workspace's own start-up calls
    done(!!document.querySelector('[data-testid="workspace"]'));`);
  if (!shown) throw new Error('the workspace did not appear after sign-in');

  const { payloads, levels, deltas } = sessionEvents(seconds);
  const quiet = summarize(await run(measure, [quietSeconds * 1000, null, null]));
  // The same stream under a name only this script listens to: what delivery alone costs.
  const delivery = summarize(await run(measure, [quietSeconds * 1000 + 500, payloads.slice(0, quietSeconds * 60), 'bench:unrendered']));
  const live = summarize(await run(measure, [seconds * 1000 + 500, payloads, 'realtime:event']));
  failed = live.received !== payloads.length;
  // Last, as it changes the page: how much of the cost is painting the page's blur filters.
  await run(`const sheet = new CSSStyleSheet();
    sheet.replaceSync('* { filter: none !important; backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    done(true);`);
  const unfiltered = summarize(await run(measure, [quietSeconds * 1000 + 500, payloads.slice(0, quietSeconds * 60), 'realtime:event']));
  const line = (name, r, s) => `  ${name.padEnd(24)} ${s} s: ${r.frames} frames, ${r.slow} gaps over 25 ms ` +
    `(${r.missed} frames dropped), longest frame gap ${fixed(r.longestGap, 1)} ms` +
    (r.longTasks ? `, longest task ${fixed(r.longest, 1)} ms` : '');
  console.log(`The workspace page under a live session (test build, events from the native side through the`);
  console.log(`event feed at ${fixed(levels / seconds)} level events and ${fixed(deltas / seconds)} transcript deltas a second), load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`Rendering: ${process.env.KELVARA_WEBVIEW_HW_ACCEL === 'never' ? 'software (hardware acceleration off, as the tests run it)' : 'hardware acceleration policy ' + (process.env.KELVARA_WEBVIEW_HW_ACCEL ?? 'default')}, 860×680 window on Xvfb.`);
  console.log(`A frame is dropped when the gap between animation frames exceeds 1.5 × 16.7 ms; ` +
              (live.longTasks ? 'the longest task is the engine\'s longtask entry.' : 'this engine reports no longtask entries, so the longest task is the longest frame gap.'));
  console.log(line('quiet (no events)', quiet, quietSeconds));
  console.log(line('delivery only', delivery, quietSeconds) + ` (the stream on an event the page does not render; ${delivery.received} delivered)`);
  console.log(line('live session', live, seconds) + `; events delivered ${live.received}/${payloads.length}, ` +
              `transcript lines on screen ${live.transcriptEntries}`);
  console.log(line('live, blur filters off', unfiltered, quietSeconds) + ' (the page\'s filter and backdrop-filter rules switched off)');
} catch (error) {
  console.error(`live-session benchmark failed: ${error.message}`);
  failed = true;
} finally {
  await end();
}
process.exit(failed ? 1 : 0);
