// Screenshots of every screen of the application, for comparing its looks across changes and
// compositing paths: signed out, the consent dialog, the workspace under a live session, after
// that session ended, and the settings tab. Captured from the display itself (the driver's own
// snapshot never completes without acceleration), with animations and transitions stopped and
// the clock fixed, so two runs differ only where the drawing does.
//   node screens.mjs APP OUT_DIR NAME_PREFIX     (through signed_in.sh: screens.sh)
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { css, startApp, testId } from '../../tests/e2e/ui.mjs';

const [app, outDir, prefix = 'screen'] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const toggle = (id) => css(`label:has(> [data-testid="${id}"])`);
const ui = await startApp({ binary: app });
const saved = [];

const STILL = `
  if (!window.__ktStill) {
    window.__ktStill = new CSSStyleSheet();
    window.__ktStill.replaceSync('*, *::before, *::after { animation: none !important; transition: none !important; caret-color: transparent !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, window.__ktStill];
  }
  document.activeElement?.blur?.();`;

async function shot(name) {
  await ui.run(STILL);
  await ui.run('return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 400))));');
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Kelvara Tolkaro']).toString().trim().split('\n')[0];
  const path = join(outDir, `${prefix}-${name}.png`);
  execFileSync('import', ['-window', id, path]);
  saved.push(path);
}

const emit = (payloads) => ui.run(`const [payloads] = arguments;
  return window.__KELVARA__.invoke('test_emit_events', { event: 'realtime:event', payloads, intervalMs: 0 });`, payloads);

try {
  await ui.waitEnabled(testId('login-submit'));
  await shot('sign-in');
  await ui.type(testId('login-username'), 'alice');
  await ui.type(testId('login-password'), 'correct horse');
  await ui.click(testId('login-submit'));
  await ui.waitFor(testId('legal-consent-dialog'));
  await shot('consent');
  await ui.click(toggle('legal-consent-terms'));
  await ui.click(testId('legal-consent-confirm'));
  await ui.waitFor(testId('workspace'));
  await ui.run('Date.now = () => 1767268800000;');
  await emit([
    { channel: 'microphone', kind: 'status', status: 'listening' },
    { channel: 'system', kind: 'status', status: 'listening' },
    { channel: 'microphone', kind: 'input_transcript_completed', segmentId: 'm1', text: 'Good morning, everyone. Can you hear me well?' },
    { channel: 'system', kind: 'input_transcript_completed', segmentId: 's1', text: 'Yes, loud and clear. Let us begin with the plan for today.' },
    { channel: 'system', kind: 'output_transcript_delta', segmentId: 's1', delta: 'Oui, très clairement. Commençons par le plan' },
    { channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'm2', delta: 'First, the numbers from last week' },
    { channel: 'microphone', kind: 'level', level: 0.62 },
    { channel: 'system', kind: 'level', level: 0.31 },
  ]);
  await ui.until('the transcript rows', () => ui.run('return document.querySelectorAll(\'[data-testid="transcript-row"]\').length === 3;'));
  await shot('live');
  await emit([{ channel: 'microphone', kind: 'status', status: 'idle' }, { channel: 'system', kind: 'status', status: 'idle' }]);
  await ui.until('the channels at rest', () => ui.run('return !document.querySelector(\'[data-testid="channel-microphone-status"]\');'));
  await shot('ended');
  await ui.click(testId('tab-settings'));
  await ui.waitFor(css('.settings-content'));
  await shot('settings');
  console.log(saved.join('\n'));
} finally {
  await ui.close();
}
