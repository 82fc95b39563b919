// The CPU and memory of the whole process tree (UI, web and network processes) beside the bare
// window's, run in the end-to-end harness (tests/e2e/harness.sh, through session_cpu.sh):
//   - memory signed out (the sign-in card) and signed in (the Live tab, both channels set up),
//     beside the bare window's;
//   - the signed-in window at rest before any session and after a session that ended mid-segment,
//     beside the bare window at rest;
//   - two real live channels (the microphone transcribed and system audio translated: capture from
//     the sound server, both speech chains, TLS WebSocket to the fake provider, which sends
//     PACE transcript events a second on each), beside the floor: the bare window showing the same
//     visible changes (two meters and the newest row, changed ten times a second), from 3 s after
//     its first frame as the application is from 3 s after both channels show "Live". ROUNDS rounds,
//     floor and application in turn; per process, with the page's frame rate and the transcript
//     words shown.
//   node session_cpu.mjs [SECONDS] [ROUNDS] [PACE]   (default 10, 3, 20)
// With KT_BENCH_PERF=DIR, perf records the UI and web processes during the first live round
// (DIR/ui.data, DIR/web.data; software clock, call graphs). KT_BENCH_STYLE=CSS adds a style sheet
// to the page for the live rounds (through a constructed sheet: the page's policy refuses an
// injected style element), to see what a part of the page costs; several sheets apart by a line
// "---" take the rounds in turn.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { startApp, testId } from '../../tests/e2e/ui.mjs';
import { signInAndSetUp, startSession, stopSession } from './live_channels.mjs';
import { pageScript } from './signed_in_page.mjs';
import { fixed, median, mib, percentText, processTree, sleep, treeCpu, treeMemory, waitForLine } from './measure.mjs';

const [secondsText = '10', roundsText = '3', paceText = '20'] = process.argv.slice(2);
const seconds = Number(secondsText);
const rounds = Number(roundsText);
const app = process.env.KT_APP;
const bare = resolve(dirname(app), '../../bench/webview/bench_bare_window');
const settleMs = 8000; // a scroll is followed by 2 to 5 s of redrawing, which ends by itself
// At rest: the engine goes on for up to some 18 s after the last change (its deferred clean-up:
// pages handed back, its own memory read from /proc), then checks its memory about every 30 s;
// so rest is measured from 20 s after the last change, over 30 s.
const restSettleMs = 20000;
const restMs = 30000;
const liveSettleMs = 3000; // the first rows of a session, the sound devices opening
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

// The bare window (with `args`): its memory and CPU over `measureMs`, from `waitMs` after its
// web process drew its first frame (the paint probe's report), as the application is measured from a
// time after its page shows what is measured: a loaded machine may take seconds to start it.
let bareRuns = 0;
async function bareWindow(args, waitMs, measureMs = seconds * 1000) {
  const log = join(process.env.KT_E2E_DIR, `bare-paint-${++bareRuns}.jsonl`);
  const child = spawn(bare, args, { stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, KELVARA_TEST_PAINT_LOG: log } });
  try {
    if (!await waitForLine(log, (line) => typeof line.paint === 'number', 60000))
      throw new Error('the bare window drew no frame within 60 s');
    await sleep(waitMs);
    const memory = treeMemory(child.pid);
    const cpu = await treeCpu(child.pid, measureMs);
    return { cpu, memory };
  } finally {
    const tree = processTree(child.pid);
    child.kill('SIGTERM');
    await sleep(1000);
    for (const pid of tree) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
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

// Runs in the page for `ms`: its animation frames, and the transcript words shown meanwhile (those
// of the rows new since the start and the growth of the two newest then: rows far out of view
// may keep only their height).
const frames = `
  const [ms] = arguments;
  const rows = () => [...document.querySelectorAll('[data-testid="transcript-row"]')];
  const count = () => Number(document.querySelector('[data-testid="transcript-count"]')?.textContent ?? 0);
  const words = (row) => [...row.querySelectorAll('.transcript-original, .transcript-translation')]
    .reduce((sum, p) => sum + p.textContent.split(/\\s+/).filter(Boolean).length, 0);
  const sum = (list) => list.reduce((total, row) => total + words(row), 0);
  const startCount = count();
  const startWords = sum(rows().slice(-2));
  const at = [];
  let running = true;
  const frame = (t) => { at.push(t); if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  await new Promise((resolve) => setTimeout(resolve, ms));
  running = false;
  const added = count() - startCount;
  const gaps = at.slice(1).map((t, i) => t - at[i]);
  done({ frames: at.length, longestGap: Math.max(0, ...gaps), words: sum(rows().slice(-(added + 2))) - startWords, rows: added });`;

// perf on the UI process and the web process for the measuring time.
function record(appPid) {
  const web = processTree(appPid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
  return [['ui', appPid], ['web', web]].filter(([, pid]) => pid).map(([name, pid]) => new Promise((done) => {
    spawn('perf', ['record', '-q', '-e', 'cpu-clock', '-F', '497', '-g', '-p', String(pid), '-o', `${process.env.KT_BENCH_PERF}/${name}.data`,
                   '--', 'sleep', String(seconds)], { stdio: 'ignore' }).on('exit', done);
  }));
}

const memoryText = (m) => `private dirty ${mib(m.dirty)} MiB, USS ${mib(m.uss)} MiB, PSS ${mib(m.pss)} MiB, RSS ${mib(m.rss)} MiB`;
const ratio = (a, b) => (a / Math.max(b, 0.01)).toFixed(2);

const restFloor = await bareWindow([], restSettleMs, restMs);
const ui = await startApp({ binary: app, screenshots: process.env.KT_E2E_SCREENSHOTS });
let failed = false;
try {
  await ui.call('POST', `${ui.session}/timeouts`, { script: 600000 });
  const run = pageScript(ui);
  await ui.waitEnabled(testId('login-submit'));
  await sleep(3000);
  const signedOut = treeMemory(ui.appPid);
  await signInAndSetUp(ui);
  await sleep(settleMs);
  const signedIn = treeMemory(ui.appPid);
  await sleep(restSettleMs - settleMs);
  const signedInRest = await treeCpu(ui.appPid, restMs);

  await run(`await window.__KELVARA__.invoke('test_emit_events', { event: 'realtime:event', payloads: arguments[0], intervalMs: 0 }); done(true);`,
            [endedMidSegment()]);
  await ui.until('the rows', () => ui.run('return document.querySelectorAll(\'[data-testid="transcript-row"]\').length === 18;'));
  await sleep(restSettleMs);
  const [liveMarks, animations] = await ui.run('return [document.querySelectorAll(".live-word").length, document.getAnimations().length];');
  const idle = await treeCpu(ui.appPid, restMs);

  // Variants apart by a line "---": round N takes variant N modulo their count.
  const styles = process.env.KT_BENCH_STYLE ? process.env.KT_BENCH_STYLE.split(/\n---\n/) : [];
  const style = (round) => styles.length ? styles[round % styles.length] : '';
  const setStyle = (css) => ui.run(`window.__benchSheet ??= new CSSStyleSheet();
      window.__benchSheet.replaceSync(arguments[0]);
      if (!document.adoptedStyleSheets.includes(window.__benchSheet))
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, window.__benchSheet];`, css);
  writeFileSync(`${process.env.KT_PROVIDER_DIR}/pace`, `${paceText}\n`);
  // A first session warms the engine's caches and compiled code, and is not counted.
  await startSession(ui);
  await sleep(liveSettleMs + seconds * 500);
  await stopSession(ui);
  const floors = [];
  const lives = [];
  for (let round = 0; round < rounds; ++round) {
    floors.push({ ...(await bareWindow(['--live'], liveSettleMs)), load: loadavg()[0] });
    await startSession(ui);
    if (styles.length) await setStyle(style(round));
    await sleep(liveSettleMs);
    const profiles = round === 0 && process.env.KT_BENCH_PERF ? record(ui.appPid) : [];
    const [shown, cpu] = await Promise.all([run(frames, [seconds * 1000 + 500]), sleep(250).then(() => treeCpu(ui.appPid, seconds * 1000))]);
    await Promise.all(profiles);
    const memory = treeMemory(ui.appPid);
    lives.push({ cpu, shown, memory, load: loadavg()[0] });
    if (styles.length) await setStyle(''); // what it hid is clicked and read again
    await stopSession(ui);
  }

  const path = process.env.KELVARA_WEBVIEW_HW_ACCEL ?? 'auto';
  const compositing = await ui.run('return document.documentElement.dataset.compositing;');
  console.log(`Whole tree (UI, web and network processes), KELVARA_WEBVIEW_HW_ACCEL=${path} (${compositing}), 860×680 on Xvfb, load average now ${load()}`);
  console.log('Memory:');
  console.log(`  bare window:           ${memoryText(restFloor.memory)}`);
  console.log(`  application signed out: ${memoryText(signedOut)} (private dirty ×${ratio(signedOut.dirty, restFloor.memory.dirty)}, USS ×${ratio(signedOut.uss, restFloor.memory.uss)}, PSS ×${ratio(signedOut.pss, restFloor.memory.pss)})`);
  console.log(`  application signed in:  ${memoryText(signedIn)} (private dirty ×${ratio(signedIn.dirty, restFloor.memory.dirty)}, USS ×${ratio(signedIn.uss, restFloor.memory.uss)}, PSS ×${ratio(signedIn.pss, restFloor.memory.pss)})`);
  console.log(`CPU in % of one core at rest, over ${restMs / 1000} s from ${restSettleMs / 1000} s after the last change:`);
  console.log(`  bare window: ${percentText(restFloor.cpu)}`);
  console.log(`  application signed in, before any session: ${percentText(signedInRest)} (×${ratio(signedInRest.total, restFloor.cpu.total)})`);
  console.log(`  application after a session ended mid-segment (18 unfinished rows, ${liveMarks} "LIVE" marks, ${animations} running animations): ${percentText(idle)}` +
              ` (×${ratio(idle.total, restFloor.cpu.total)})`);
  console.log(`CPU in % of one core over ${seconds} s:`);
  console.log(`  two live channels, ${paceText} transcript events a second each from the fake provider, ${rounds} rounds (floor, then application):`);
  for (let round = 0; round < rounds; ++round) {
    const { cpu, shown, memory, load: liveLoad } = lives[round];
    const floor = floors[round];
    if (styles.length) console.log(`    round ${round + 1} with the style sheet "${style(round).replace(/\s+/g, ' ')}"`);
    console.log(`    round ${round + 1}: floor ${percentText(floor.cpu)} (load ${floor.load.toFixed(1)})`);
    console.log(`             application ${percentText(cpu)} (load ${liveLoad.toFixed(1)}), ×${ratio(cpu.total, floor.cpu.total)};` +
                ` ${fixed(shown.frames / (seconds + 0.5), 1)} frames a second (longest gap ${fixed(shown.longestGap)} ms),` +
                ` ${fixed(shown.words / (seconds + 0.5), 1)} transcript words a second shown, ${shown.rows} new rows; ${memoryText(memory)}`);
  }
  const by = (list, name) => median(list.map((l) => l.cpu.byName[name] ?? 0));
  const names = [...new Set(lives.flatMap((l) => Object.keys(l.cpu.byName)))];
  const product = median(lives.map((l) => l.cpu.total));
  const floor = median(floors.map((f) => f.cpu.total));
  console.log(`  medians: application ${product.toFixed(1)} % (${names.map((n) => `${n} ${by(lives, n).toFixed(1)}`).join(', ')}),` +
              ` ${fixed(median(lives.map((l) => l.shown.frames / (seconds + 0.5))), 1)} frames a second;` +
              ` floor ${floor.toFixed(1)} %; ratio ×${ratio(product, floor)};` +
              ` load average ${Math.min(...lives.map((l) => l.load), ...floors.map((f) => f.load)).toFixed(1)} to ${Math.max(...lives.map((l) => l.load), ...floors.map((f) => f.load)).toFixed(1)}`);
  console.log(`  live memory (median): private dirty ${mib(median(lives.map((l) => l.memory.dirty)))} MiB, USS ${mib(median(lives.map((l) => l.memory.uss)))} MiB` +
              ` against the floor's ${mib(median(floors.map((f) => f.memory.dirty)))} and ${mib(median(floors.map((f) => f.memory.uss)))} MiB`);
  failed = lives.some((l) => l.shown.words === 0);
  if (failed) console.error('session benchmark: a round showed no transcript words');
} catch (error) {
  console.error(`session benchmark failed: ${error.message}`);
  failed = true;
} finally {
  await ui.close();
}
process.exit(failed ? 1 : 0);
