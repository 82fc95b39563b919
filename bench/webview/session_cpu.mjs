// The CPU of the whole process tree (UI, web and network processes) beside the bare window's:
// the signed-in window at rest after a session that ended mid-segment, and two live channels
// (per process, with the page's frame rate). Run through session_cpu.sh.
//   node session_cpu.mjs APP [SECONDS]
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { startApp } from '../../tests/e2e/ui.mjs';
import { pageScript, signInWithBothChannels } from './signed_in_page.mjs';
import { fixed, percentText, processTree, sleep, treeCpu } from './measure.mjs';
import { measure, sessionEvents, summarize } from './page_frames.mjs';

const [app, secondsText = '10'] = process.argv.slice(2);
const seconds = Number(secondsText);
const bare = resolve(app, '../../../bench/webview/bench_bare_window');
const settleMs = 8000; // a scroll is followed by 2 to 5 s of redrawing, which ends by itself

async function bareWindowIdle() {
  const child = spawn(bare, [], { stdio: ['ignore', 'ignore', 'ignore'] });
  await sleep(5000 + settleMs);
  const cpu = await treeCpu(child.pid, seconds * 1000);
  const tree = processTree(child.pid);
  child.kill('SIGTERM');
  await sleep(1000);
  for (const pid of tree) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  return cpu;
}

// A session on both channels that ends before its segments complete: nine unfinished rows a channel.
function endedMidSegment() {
  const payloads = [
    { channel: 'microphone', kind: 'status', status: 'listening' }, { channel: 'system', kind: 'status', status: 'listening' },
  ];
  for (let i = 0; i < 9; ++i) {
    payloads.push({ channel: 'microphone', kind: 'input_transcript_delta', segmentId: `m${i}`, delta: `Words still being spoken ${i}` });
    payloads.push({ channel: 'system', kind: 'output_transcript_delta', segmentId: `s${i}`, delta: `Une traduction en cours ${i}` });
  }
  payloads.push({ channel: 'microphone', kind: 'status', status: 'idle' }, { channel: 'system', kind: 'status', status: 'idle' });
  return payloads;
}

const floor = await bareWindowIdle();
const ui = await startApp({ binary: app });
let failed = false;
try {
  await ui.call('POST', `${ui.session}/timeouts`, { script: 600000 });
  const run = pageScript(ui);
  await signInWithBothChannels(ui, run);
  await sleep(2000); // the workspace's own start-up calls

  const payloads = endedMidSegment();
  await run(`await window.__KELVARA__.invoke('test_emit_events', { event: 'realtime:event', payloads: arguments[0], intervalMs: 0 }); done(true);`, [payloads]);
  await ui.until('the rows', () => ui.run('return document.querySelectorAll(\'[data-testid="transcript-row"]\').length === 18;'));
  await sleep(settleMs);
  const liveMarks = await ui.run('return document.querySelectorAll(".live-word").length;');
  const idle = await treeCpu(ui.appPid, seconds * 1000);

  const stream = sessionEvents(seconds);
  const [frames, live] = await Promise.all([
    run(measure, [seconds * 1000 + 500, stream.payloads, 'realtime:event']).then(summarize),
    sleep(500).then(() => treeCpu(ui.appPid, seconds * 1000 - 500)),
  ]);
  failed = frames.received !== stream.payloads.length;

  const path = process.env.KELVARA_WEBVIEW_HW_ACCEL ?? 'auto';
  console.log(`Whole-tree CPU in % of one core over ${seconds} s, KELVARA_WEBVIEW_HW_ACCEL=${path}, 860×680 on Xvfb, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`  bare window at rest:                        ${percentText(floor)}`);
  console.log(`  application at rest after a session ended mid-segment (18 unfinished rows, ${liveMarks} "LIVE" marks): ${percentText(idle)}`);
  console.log(`    ratio application / bare window: ${(idle.total / Math.max(floor.total, 0.01)).toFixed(2)}` +
              ` (difference ${(idle.total - floor.total).toFixed(1)} % of a core)`);
  console.log(`  two live channels (${fixed(stream.levels / seconds)} level events, ${fixed(stream.deltas / seconds)} transcript deltas a second): ${percentText(live)}`);
  console.log(`    ${fixed(frames.frames / (seconds + 0.5), 1)} frames a second (${frames.frames} frames, ${frames.missed} dropped, longest gap ${fixed(frames.longestGap)} ms); events delivered ${frames.received}/${stream.payloads.length}`);
} catch (error) {
  console.error(`session benchmark failed: ${error.message}`);
  failed = true;
} finally {
  await ui.close();
}
process.exit(failed ? 1 : 0);
