// The bridge in the application's real web view: the round trip of a quick command (page →
// command → reply) and a burst of events from the native side (the test build's event feed).
//   node bridge.mjs APP [CALLS] [EVENTS]
import { drivenApp } from './driven_app.mjs';
import { fixed, median, percentile } from './measure.mjs';
import { loadavg } from 'node:os';

const [app, callsText = '1000', eventsText = '1000'] = process.argv.slice(2);
const calls = Number(callsText);
const events = Number(eventsText);
const bursts = 5;

const { run, end } = await drivenApp(app);
let failed = false;
try {
  // `diagnostics_log_path` is answered at once on the main thread: the bridge's own cost.
  const trip = await run(`
    const bridge = window.__KELVARA__;
    for (let i = 0; i < 50; ++i) await bridge.invoke('diagnostics_log_path', {});
    const times = [];
    const first = performance.now();
    for (let i = 0; i < ${calls}; ++i) {
      const start = performance.now();
      await bridge.invoke('diagnostics_log_path', {});
      times.push(performance.now() - start);
    }
    const total = performance.now() - first;
    const groups = [];
    for (let g = 0; g < ${calls} / 10; ++g) {
      const start = performance.now();
      for (let i = 0; i < 10; ++i) await bridge.invoke('diagnostics_log_path', {});
      groups.push((performance.now() - start) / 10);
    }
    done({ times, total, groups });`);
  if (trip.error) throw new Error(trip.error);

  const burst = await run(`
    const bridge = window.__KELVARA__;
    const [count, rounds] = arguments;
    const results = [];
    for (let round = 0; round < rounds; ++round) {
      const event = 'bench:burst-' + round;
      const seen = [];
      let last = 0;
      let all;
      const complete = new Promise((resolve) => { all = resolve; });
      const handler = bridge.transformCallback((record) => {
        seen.push(record.payload.seq);
        last = performance.now();
        if (seen.length === count) all();
      });
      await bridge.invoke('shell_event_listen', { event, target: { kind: 'Any' }, handler });
      const payloads = Array.from({ length: count }, (_, seq) => ({ seq, channel: 'microphone', kind: 'level', level: 0.5 }));
      const start = performance.now();
      await bridge.invoke('test_emit_events', { event, payloads, intervalMs: 0 });
      await Promise.race([complete, new Promise((resolve) => setTimeout(resolve, 10000))]);
      results.push({ delivered: seen.length, inOrder: seen.every((seq, i) => seq === i), ms: last - start });
    }
    done(results);`, [events, bursts]);
  if (burst.error) throw new Error(burst.error);

  const rates = burst.map((b) => (b.delivered / b.ms) * 1000);
  const complete = burst.every((b) => b.delivered === events && b.inOrder);
  failed = !complete;
  console.log(`Bridge in the application's web view (test build under WebKitWebDriver), load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  // WebKit rounds the page clock to whole milliseconds: the mean comes from the whole run, the
  // median from groups of ten calls (0.1 ms steps), p99 and the largest from single calls.
  console.log(`  round trip of diagnostics_log_path (answered at once on the main thread), ${calls} calls one after another: ` +
              `mean ${fixed(trip.total / calls, 2)} ms, median ${fixed(median(trip.groups), 2)} ms (per call, in groups of 10), ` +
              `p99 ${fixed(percentile(trip.times, 99))} ms, largest ${fixed(Math.max(...trip.times))} ms (single calls; the page clock has 1 ms steps)`);
  console.log(`  event burst, ${events} events native → page, ${bursts} bursts: ` +
              `${complete ? 'all delivered, in order' : 'LOST OR REORDERED: ' + JSON.stringify(burst)}; ` +
              `median ${fixed(median(rates))} events/s (command sent → last event received; bursts: ${rates.map((r) => fixed(r)).join(', ')})`);
} catch (error) {
  console.error(`bridge benchmark failed: ${error.message}`);
  failed = true;
} finally {
  await end();
}
process.exit(failed ? 1 : 0);
