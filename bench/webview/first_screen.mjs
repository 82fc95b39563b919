// Start-up of the application (its test build, which carries the paint probe) to its first
// contentful paint and to its first screen drawn whole, signed out (the sign-in card with the
// sign-in methods and legal documents of the fake account service) and signed in (the workspace
// with its devices and provider key known, its session button enabled), beside the bare window's
// first paint; then the steps between the spawn and the first screen, as the probe sees them.
// Run through first_screen.sh.
//   node first_screen.mjs APP [RUNS]
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { setStoredSession, storedSession } from '../../tests/support/keyring.mjs';
import { drivenApp } from './driven_app.mjs';
import { fixed, freshLaunch, jsonLines, median, processTree, sleep, waitForLine } from './measure.mjs';
import { signIn } from './signed_in_page.mjs';

const [app, runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const bare = resolve(app, '../../../bench/webview/bench_bare_window');
const timeoutMs = 60000;
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

// Ends what is left of `pids` once they had `ms` to go by themselves.
async function endAll(pids, ms) {
  const deadline = Date.now() + ms;
  const alive = () => pids.filter((pid) => { try { process.kill(pid, 0); return true; } catch { return false; } });
  while (alive().length && Date.now() < deadline) await sleep(50);
  for (const pid of alive()) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
}

// Signs in once through a driven window and saves a provider key there, so that a launch with the
// stored session opens the workspace with its session button enabled; answers the stored session.
async function signInOnce() {
  const ui = await drivenApp(app);
  let tree = [];
  try {
    // The key first: the workspace reads it when it opens.
    const saved = await ui.run(`done(await window.__KELVARA__.invoke('openai_key_save',
      { apiKey: 'sk-bench-first-screen-0123456789' }).then((status) => status.configured === true, (e) => String(e)));`);
    if (saved !== true) throw new Error(`the provider key was not saved: ${saved}`);
    await signIn(ui.run);
    const enabled = await ui.run(`const button = () => document.querySelector('[data-testid="session-button"]');
      for (let i = 0; i < 1200 && !(button() && !button().disabled); ++i) await new Promise((r) => setTimeout(r, 50));
      done(!!button() && !button().disabled);`);
    if (enabled !== true) throw new Error('the workspace\'s session button stays disabled');
  } finally {
    tree = processTree(ui.driver.pid);
    await ui.end();
    await endAll(tree, 10000);
  }
  const session = storedSession();
  if (!session) throw new Error('the sign-in stored no session');
  return session;
}

// Each step's time after the spawn; a command's is [asked, answered] (its first call).
function stepsOf(lines, started) {
  const steps = new Map();
  const put = (name, ...at) => {
    if (!steps.has(name) && at.every((t) => typeof t === 'number')) steps.set(name, at.map((t) => t - started));
  };
  for (const line of lines) {
    if ('step' in line) put(line.step, line.at);
    if ('command' in line) put(line.command, line.asked, line.answered);
    if ('paint' in line) {
      put('document received', line.received);
      put('scripts run', line.scriptsRun);
      put('first contentful paint', line.fcp);
      put('load event + 2 frames', line.paint);
    }
    if ('firstScreen' in line) {
      put('first screen marked', line.marked);
      put('first screen\'s frame begun', line.frame);
      put('first screen complete', line.firstScreen);
    }
  }
  return steps;
}

const subjects = [
  { name: 'bare window', binary: bare, end: 'paint', results: [] },
  { name: 'signed out', binary: app, end: 'firstScreen', screen: 'signed-out', results: [] },
  { name: 'signed in', binary: app, end: 'firstScreen', screen: 'signed-in', results: [] },
];
let session = '';

// One launch with profile folders of its own, the keyring holding the session or not.
async function launch(subject, scratch) {
  if (subject.screen) setStoredSession(subject.screen === 'signed-in' ? session : '');
  const run = freshLaunch(subject.binary, scratch);
  const ended = await waitForLine(run.log, (line) => subject.end in line, timeoutMs);
  const painted = ended && await waitForLine(run.log, (line) => 'paint' in line, timeoutMs);
  const lines = jsonLines(run.log);
  await run.stop();
  if (!painted) throw new Error(`${subject.name}: no report within ${timeoutMs / 1000} s`);
  if (subject.screen && ended.screen !== subject.screen) throw new Error(`${subject.name}: the first screen was ${ended.screen}`);
  if (subject.screen === 'signed-in') session = storedSession(); // each start renews it
  return stepsOf(lines, run.started);
}

const loadBefore = load();
const scratch = mkdtempSync('/tmp/kt-bench-first-screen-');
try {
  session = await signInOnce();
  for (const subject of subjects) await launch(subject, scratch); // warm-up, not counted
  for (let i = 0; i < runs; ++i)
    for (const subject of subjects) subject.results.push(await launch(subject, scratch));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

// The median of each step over the launches that reached it.
for (const subject of subjects) {
  subject.steps = new Map();
  const names = new Set(subject.results.flatMap((steps) => [...steps.keys()]));
  for (const name of names) {
    const values = subject.results.map((steps) => steps.get(name)).filter(Boolean);
    subject.steps.set(name, values[0].map((_, i) => median(values.map((v) => v[i]))));
  }
  subject.last = subject.steps.get(subject.screen ? 'first screen complete' : 'load event + 2 frames')[0];
}
const of = (subject, name) => subject.steps.get(name)?.at(-1) ?? NaN;
const runsOf = (subject, name) => subject.results.map((steps) => fixed(steps.get(name)?.[0])).join(', ');
const [floor, signedOut, signedIn] = subjects;
const floorPaint = of(floor, 'first contentful paint');
const ratio = (subject, name) => `×${(of(subject, name) / floorPaint).toFixed(2)}`;

console.log(`Start-up to the first screen, KELVARA_WEBVIEW_HW_ACCEL=${process.env.KELVARA_WEBVIEW_HW_ACCEL ?? 'auto'}: medians of ${runs} ` +
            `launches each (interleaved, after one warm-up each, fresh profile folders; the application is its test build), ` +
            `load average ${loadBefore} before, ${load()} after`);
console.log('First paint: the engine\'s first-contentful-paint entry. First screen complete: the second animation frame after');
console.log('the page marks its first screen whole (signed out: the card with the sign-in methods and legal documents');
console.log('loaded, its controls enabled; signed in: the workspace with its devices and key known, its session button enabled).');
console.log(`  ${'bare window'.padEnd(12)} first paint ${fixed(floorPaint)} ms (runs: ${runsOf(floor, 'first contentful paint')})`);
for (const subject of [signedOut, signedIn]) {
  console.log(`  ${subject.name.padEnd(12)} first paint ${fixed(of(subject, 'first contentful paint'))} ms ` +
              `(runs: ${runsOf(subject, 'first contentful paint')}), first screen complete ${fixed(subject.last)} ms ` +
              `(runs: ${runsOf(subject, 'first screen complete')})`);
}
for (const subject of [signedOut, signedIn]) {
  console.log(`  ${subject.name}, against the bare window's first paint: first paint ${ratio(subject, 'first contentful paint')} ` +
              `(goal ≤ ×1.3), first screen complete ${ratio(subject, 'first screen complete')} (goal ≤ ×1.6)`);
}

// Every step some program reached by its end, in time order; a command shows when it was asked
// for and answered (its first call).
const names = [...new Set(subjects.flatMap((s) => [...s.steps.keys()]))]
  .filter((name) => subjects.some((s) => s.steps.get(name)?.at(-1) <= s.last))
  .sort((a, b) => {
    const at = (name) => [signedOut, signedIn, floor].map((s) => of(s, name)).find(Number.isFinite);
    return at(a) - at(b);
  });
const cell = (subject, name) => {
  const value = subject.steps.get(name);
  if (!value || value.at(-1) > subject.last) return '–';
  return value.map((t) => fixed(t)).join(' → ');
};
console.log('Steps: the native ones and the commands from the test build (a command\'s first call: asked → answered on the');
console.log('native side), the document\'s from its navigation entry; the first screen\'s frame is the one that draws it,');
console.log('complete when the next one begins.');
console.log(`Steps, ms after the spawn`.padEnd(44) + subjects.map((s) => s.name.padStart(14)).join(''));
for (const name of names) console.log(`  ${name.padEnd(42)}${subjects.map((s) => cell(s, name).padStart(14)).join('')}`);
