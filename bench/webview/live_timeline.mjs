// The engine's timeline of the web process during two live channels (see live_timeline.sh).
// WebDriver and the engine's inspector cannot both drive one process, so the application is set up
// through its screens under WebDriver (signed in, key stored, both channels chosen), then started
// again on its own with the inspector's HTTP server on; the session is started by a click through
// the inspector, and after the first rows the timeline records for SECONDS.
//   node --experimental-websocket live_timeline.mjs [SECONDS]   (live_timeline.sh sets the flag)
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { startApp } from '../../tests/e2e/ui.mjs';
import { signInAndSetUp, startSession, stopSession } from './live_channels.mjs';
import { sleep } from './measure.mjs';

const seconds = Number(process.argv[2] ?? '5');

const freePort = () => new Promise((resolve) => {
  const server = createServer().listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

async function until(what, check, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100))
    if (await check().catch(() => false)) return;
  throw new Error(`timed out waiting for ${what}`);
}

// One inspector connection to the page's target: `call` sends a command and answers its reply.
async function inspect(port) {
  let path = null;
  await until('the inspector', async () => {
    const page = await (await fetch(`http://127.0.0.1:${port}/`)).text();
    path = page.match(/'\/socket\/[^']+'/)?.[0].slice(1, -1) ?? null;
    return path !== null;
  });
  const socket = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  let target = null;
  let next = 0;
  const waiting = new Map();
  const records = [];
  const samples = [];
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    if (message.method === 'Target.targetCreated') target ??= message.params.targetInfo.targetId;
    if (message.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(message.params.message);
    if (inner.method === 'Timeline.eventRecorded') records.push(inner.params.record);
    else if (inner.method === 'ScriptProfiler.trackingComplete') samples.push(...(inner.params.samples?.stackTraces ?? []));
    else if (waiting.has(inner.id)) {
      waiting.get(inner.id)(inner);
      waiting.delete(inner.id);
    }
  };
  await until('the page target', async () => target !== null);
  const call = (method, params = {}) => new Promise((resolve) => {
    const id = ++next;
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ id: ++next, method: 'Target.sendMessageToTarget',
      params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
  });
  const evaluate = async (expression) =>
    (await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })).result?.result?.value;
  return { call, evaluate, records, samples, close: () => socket.close() };
}

const duration = (r) => (r.endTime ?? r.startTime) - r.startTime;

// Self time per record type, the painted areas and the layouts' causes, per second.
function summary(records) {
  const self = new Map();
  const paints = new Map();
  const layouts = new Map();
  const calls = new Map();
  const add = (map, key, ms) => {
    const entry = map.get(key) ?? { count: 0, ms: 0 };
    entry.count += 1;
    entry.ms += ms;
    map.set(key, entry);
  };
  const walk = (record, insideScript) => {
    const ms = duration(record) * 1000;
    const children = record.children ?? [];
    add(self, record.type, ms - children.reduce((sum, child) => sum + duration(child) * 1000, 0));
    if (record.type === 'Paint') {
      const [x0, y0, x1, , , y2] = record.data.clip ?? [];
      add(paints, `${Math.round(x1 - x0)} × ${Math.round(y2 - y0)} px at ${Math.round(x0)}, ${Math.round(y0)}`, ms);
    }
    // Where script starts: by kind, event type and script line, with all it runs inside.
    if (['FunctionCall', 'EventDispatch', 'TimerFire', 'FireAnimationFrame'].includes(record.type) && !insideScript) {
      const at = record.data?.scriptName ? `${record.data.scriptName.split('/').pop()}:${record.data.scriptLine}` : '';
      add(calls, [record.type, record.data?.type, at].filter(Boolean).join(' '), ms);
    }
    if (record.type === 'Layout') add(layouts, insideScript ? 'forced by script' : 'at the frame', ms);
    const script = insideScript || ['FunctionCall', 'EvaluateScript', 'FireAnimationFrame', 'TimerFire', 'EventDispatch'].includes(record.type);
    for (const child of children) walk(child, script);
  };
  for (const record of records) walk(record, false);
  const rows = (map, top) => [...map].sort((a, b) => b[1].ms - a[1].ms).slice(0, top)
    .map(([key, { count, ms }]) => `    ${key}: ${(ms / seconds).toFixed(1)} ms a second, ${(count / seconds).toFixed(1)} a second, ${(ms / count).toFixed(2)} ms each`);
  return ['  by record type (self time):', ...rows(self, 10), '  painted areas:', ...rows(paints, 8), '  layouts:', ...rows(layouts, 2), '  script entries (total time):', ...rows(calls, 10)].join('\n');
}

// With KT_TIMELINE_SAMPLES=1 the script profiler samples the page's script alongside: the
// functions that most samples stand in (self) and pass through (total), by name and place.
function sampleSummary(samples) {
  const self = new Map();
  const total = new Map();
  const key = (frame) => `${frame.name || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.line}:${frame.column}`;
  const bump = (map, k) => map.set(k, (map.get(k) ?? 0) + 1);
  let counted = 0;
  for (const { stackFrames: frames } of samples) {
    if (!frames?.length) continue;
    counted += 1;
    bump(self, key(frames[0]));
    for (const k of new Set(frames.map(key))) bump(total, k);
  }
  const rows = (map) => [...map].sort((a, b) => b[1] - a[1]).slice(0, 25)
    .map(([k, n]) => `    ${(100 * n / counted).toFixed(1)} %  ${k}`);
  return [`  script samples: ${counted}`, '  self:', ...rows(self), '  total:', ...rows(total)].join('\n');
}

writeFileSync(`${process.env.KT_PROVIDER_DIR}/pace`, '20\n');
const ui = await startApp({ binary: process.env.KT_APP });
try {
  await signInAndSetUp(ui);
  await startSession(ui);
  await sleep(3000);
  await stopSession(ui);
} finally {
  await ui.close();
}

const port = await freePort();
const app = spawn(process.env.KT_APP, [], { env: { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: 'ignore' });
let failed = false;
try {
  const page = await inspect(port);
  const button = `document.querySelector('[data-testid="session-button"]')`;
  const live = (channel) => `document.querySelector('[data-testid="channel-${channel}-status"]')?.textContent === 'Live'`;
  await until('the Live tab', () => page.evaluate(`!!${button} && !${button}.disabled`));
  await page.evaluate(`${button}.click(); true`);
  await until('both channels live', () => page.evaluate(`${live('microphone')} && ${live('system')}`));
  await sleep(3000);
  const compositing = await page.evaluate('document.documentElement.dataset.compositing');
  // KT_TIMELINE_STYLE: a style sheet laid over the page's while recording, to weigh what it changes.
  if (process.env.KT_TIMELINE_STYLE) {
    await page.evaluate(`(() => { const sheet = new CSSStyleSheet(); sheet.replaceSync(${JSON.stringify(process.env.KT_TIMELINE_STYLE)});
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]; return true; })()`);
    await sleep(1000);
  }
  // The page agent starts the timeline's clock; the timeline alone records without times.
  await page.call('Page.enable');
  await page.call('Page.disable');
  await page.call('Timeline.enable');
  const sampling = process.env.KT_TIMELINE_SAMPLES === '1';
  if (sampling) await page.call('ScriptProfiler.startTracking', { includeSamples: true });
  await page.call('Timeline.start', { maxCallStackDepth: 5 });
  await sleep(seconds * 1000);
  await page.call('Timeline.stop');
  if (sampling) await page.call('ScriptProfiler.stopTracking');
  await sleep(500);
  console.log(`The web process's main thread under two live channels (${compositing}), ${seconds} s of the engine's timeline:`);
  console.log(summary(page.records));
  // KT_TIMELINE_RECORDS=FILE keeps the records themselves, for a closer look.
  if (process.env.KT_TIMELINE_RECORDS) writeFileSync(process.env.KT_TIMELINE_RECORDS, JSON.stringify(page.records));
  if (sampling) console.log(sampleSummary(page.samples));
  page.close();
} catch (error) {
  console.error(`live timeline failed: ${error.message}`);
  failed = true;
} finally {
  app.kill('SIGTERM');
}
process.exit(failed ? 1 : 0);
