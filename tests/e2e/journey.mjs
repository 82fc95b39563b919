// The core journey of a user, through the application's own screens (run in harness.sh):
// sign in with a password and the consent dialog, save the provider key, choose where each
// channel listens and plays, run the microphone (transcribe) and system audio (translate)
// together, hear the translated speech on its own sink and turn it down, copy the transcript,
// stop; the provider refusing the key and closing a session mid-way; a restart restored from the
// keyring; and sign-out. Every screen passed is kept as a screenshot at the window's size.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checker, sleep, startWebDriver, waitFor } from '../support/webdriver.mjs';

const app = process.env.KT_APP;
const providerDir = process.env.KT_PROVIDER_DIR;
const shots = process.env.KT_E2E_SCREENSHOTS;
const speechSink = process.env.KT_SPEECH_SINK;
const KEY = 'sk-e2e-journey-0123456789';
const results = checker();
const { check } = results;
const show = (value) => JSON.stringify(value);

const { driver, call } = await startWebDriver();
let s; // the driver session's path

// --- Driving the page as a user does -------------------------------------------------------

const byTestId = (id) => ({ using: 'css selector', value: `[data-testid="${id}"]` });
const byXPath = (xpath) => ({ using: 'xpath', value: xpath });
// The driver names an element by an object with one member; its name is taken from the replies.
let elementKey = 'element-6066-11e4-a52e-4f735466cecc';
const elementId = (element) => {
  [elementKey] = Object.keys(element);
  return Object.values(element)[0];
};
const asArgument = (id) => ({ [elementKey]: id });

async function find(locator, timeoutMs = 20000) {
  const element = await waitFor(async () => elementId(await call('POST', `${s}/element`, locator)), timeoutMs);
  if (!element) throw new Error(`not found: ${locator.value}`);
  return element;
}

async function present(locator) {
  const found = await call('POST', `${s}/elements`, locator);
  return found.length > 0;
}

async function click(locator) {
  const element = await find(locator);
  // A control that is still disabled, or covered by a closing overlay, refuses the click for a moment.
  const done = await waitFor(async () => {
    if (!(await call('GET', `${s}/element/${element}/enabled`))) return false;
    await call('POST', `${s}/element/${element}/click`, {});
    return true;
  });
  if (!done) throw new Error(`not clickable: ${locator.value}`);
}

async function type(locator, text) {
  const element = await find(locator);
  await call('POST', `${s}/element/${element}/value`, { text });
}

// The text as rendered (the driver's own text reading misses some elements, e.g. the channels' alerts).
async function textOf(locator) {
  const element = await find(locator);
  return call('POST', `${s}/execute/sync`, {
    script: 'return arguments[0].innerText.trim()',
    args: [asArgument(element)],
  });
}

// Moves keyboard focus onto the element, as a Tab would (a lone Shift types nothing).
async function focus(locator) {
  await type(locator, '\uE008');
}

// Waits until the element's text satisfies `test`; answers the text (or the last one seen).
async function waitText(locator, test, timeoutMs = 20000) {
  let last = '';
  const ok = await waitFor(async () => {
    last = await textOf(locator);
    return test(last);
  }, timeoutMs);
  return ok ? last : `${last} (timed out)`;
}

async function waitGone(locator, timeoutMs = 20000) {
  return waitFor(async () => !(await present(locator)), timeoutMs);
}

// Waits for the page's finite animations (a dialog opening, a tab fading in) to end.
async function settle() {
  await waitFor(async () => (await call('POST', `${s}/execute/sync`, {
    script: `return document.getAnimations().filter((a) => a.playState === 'running'
      && a.effect?.getTiming().iterations !== Infinity).length`,
    args: [],
  })) === 0, 5000);
}

async function screenshot(name) {
  await settle();
  const png = await call('GET', `${s}/screenshot`);
  writeFileSync(join(shots, `${name}.png`), Buffer.from(png, 'base64'));
}

// Picks an option of a kit select by its visible text (the kit's popover names the trigger).
async function choose(selectTestId, optionText) {
  await click(byTestId(`${selectTestId}-popover`));
  await click(byXPath(`//*[@data-testid="${selectTestId}-listbox"]//*[@role="option"][contains(normalize-space(.), "${optionText}")]`));
  await waitGone(byTestId(`${selectTestId}-listbox`));
}

// A check box or switch is clicked where the user sees it: its label (the input itself is hidden).
const toggle = (id) => byXPath(`//*[@data-testid="${id}"]/parent::label`);

const statusBadge = (channel) => byTestId(`channel-${channel}-status`);
const channelError = (channel) => byXPath(`//*[@data-testid="channel-${channel}"]//*[@role="alert"][contains(@class, "channel-error")]`);

// --- The machine around the window ---------------------------------------------------------

async function startApp() {
  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: app, args: ['--automation'] } } },
  });
  s = `/session/${session.sessionId}`;
  await waitFor(async () => (await call('GET', `${s}/url`)).startsWith('kelvara://'));
}

async function quitApp() {
  await call('DELETE', s);
  s = undefined;
}

// The loudness of what plays into `sink`, in dB below full scale, over a short recording.
function sinkLevelDb(sink, seconds = 0.5) {
  const rate = 24000;
  const skip = rate * 2 * 0.1; // the stream's first moments hold what was buffered before
  const wanted = skip + rate * 2 * seconds;
  return new Promise((resolve, reject) => {
    const recorder = spawn('parec', [`--device=${sink}.monitor`, '--format=s16le', `--rate=${rate}`, '--channels=1',
      '--latency-msec=20', '--raw'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const chunks = [];
    let size = 0;
    recorder.stdout.on('data', (chunk) => {
      chunks.push(chunk);
      size += chunk.length;
      if (size >= wanted) recorder.kill();
    });
    recorder.on('error', reject);
    recorder.on('close', () => {
      const pcm = Buffer.concat(chunks).subarray(skip);
      let sum = 0;
      const count = Math.floor(pcm.length / 2);
      for (let i = 0; i < count; i++) sum += pcm.readInt16LE(i * 2) ** 2;
      const rms = count ? Math.sqrt(sum / count) : 0;
      resolve(rms > 0 ? 20 * Math.log10(rms / 32768) : -Infinity);
    });
  });
}

function clipboardText() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  } catch {
    return '';
  }
}

function storedSession() {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'com.kelvara.tolkaro', 'account', 'auth.refresh-session'],
      { encoding: 'utf8' });
  } catch {
    return '';
  }
}

const records = (name) => {
  const file = join(providerDir, name);
  return existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
};

// Every file under `dir` whose bytes hold `needle`.
function filesHolding(dir, needle) {
  const found = [];
  const walk = (path) => {
    let entries = [];
    try {
      entries = readdirSync(path, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = join(path, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && statSync(full).size < 64 * 1024 * 1024 && readFileSync(full).includes(needle)) found.push(full);
    }
  };
  walk(dir);
  return found;
}

// --- The journey -----------------------------------------------------------------------------

async function signIn() {
  await find(byTestId('auth-card'));
  await waitFor(async () => call('GET', `${s}/element/${await find(byTestId('login-submit'))}/enabled`));
  await screenshot('01-sign-in');
  await type(byTestId('login-username'), 'alice');
  await type(byTestId('login-password'), 'correct horse');
  await click(byTestId('login-submit'));
  await find(byTestId('legal-consent-dialog'));
  await screenshot('02-consent');
  await click(toggle('legal-consent-terms'));
  await click(byTestId('legal-consent-confirm'));
  await find(byTestId('workspace'));
  check('password sign-in through the consent dialog opens the workspace', true);
  check('the session is kept in the keyring', storedSession().includes('"kind":"password"'));
  await waitFor(async () => !(await present(byXPath('//*[@data-testid="session-button"][@aria-busy="true"]'))));
  await screenshot('03-workspace');
}

async function saveKey() {
  check('the live view asks for the provider key first',
    (await waitText(byTestId('live-setup-notice'), (t) => t.length > 0)).length > 0);
  await click(byTestId('tab-settings'));
  await waitText(byTestId('key-status'), (t) => t === 'Not configured');
  await type(byTestId('key-input'), KEY);
  await click(byTestId('key-save'));
  const status = await waitText(byTestId('key-status'), (t) => t === 'Configured');
  check('the key saved through the settings is configured', status === 'Configured', status);
  await screenshot('04-settings-key');
}

async function setUpChannels() {
  // The microphone transcribes; system audio is translated into German.
  await click(byTestId('tab-live'));
  await click(byTestId('channel-microphone-mode-transcribe'));
  await click(toggle('channel-system-enabled'));
  await click(byTestId('channel-system-mode-translate'));
  await choose('channel-system-language', 'German');
  // Translated system audio played where system audio is captured would loop back.
  const notice = await waitText(byTestId('live-setup-notice'), (t) => t.includes('feedback loop'));
  check('translated speech on the captured output is refused as a feedback loop', notice.includes('feedback loop'), notice);
  await screenshot('05-feedback-refused');

  await click(byTestId('tab-settings'));
  await find(byTestId('routing-feedback'));
  await screenshot('06-settings-routing-feedback');
  await choose('routing-microphone-source', 'Desk microphone');
  await choose('routing-system-output', 'Translated speech');
  check('choosing another output clears the feedback warning', Boolean(await waitGone(byTestId('routing-feedback'))));
  await screenshot('07-settings-routing');
  await click(byTestId('tab-live'));
  check('nothing stands in the way of a start', Boolean(await waitGone(byTestId('live-setup-notice'))));
}

const rowXPath = (badge, text) =>
  `//*[@data-testid="transcript-row"][.//*[normalize-space(.)="${badge}"]][.//*[contains(., "${text}")]]`;

async function startBoth(what) {
  await click(byTestId('session-button'));
  const mic = await waitText(statusBadge('microphone'), (t) => t === 'Live');
  const system = await waitText(statusBadge('system'), (t) => t === 'Live');
  check(`${what}: both channels are live`, mic === 'Live' && system === 'Live', `${mic} / ${system}`);
}

async function stopBoth(what) {
  await click(byTestId('session-button'));
  const idle = await waitFor(async () => !(await present(statusBadge('microphone'))) && !(await present(statusBadge('system'))));
  check(`${what}: stop brings both channels back to idle`, Boolean(idle));
}

async function liveSession() {
  const silent = await sinkLevelDb(speechSink);
  await startBoth('the first session');
  const mic = await find(byXPath(rowXPath('YOU', 'Hello from the microphone')), 30000).catch(() => undefined);
  check('the microphone\'s speech is transcribed in the transcript', Boolean(mic));
  const system = await find(byXPath(`${rowXPath('SYSTEM', 'The system speaks')}[.//*[contains(@class, "transcript-translation")][contains(., "Translated into de")]]`), 30000)
    .catch(() => undefined);
  check('system audio is transcribed and translated into the chosen language', Boolean(system));
  await screenshot('08-live');

  const upgrades = records('upgrades.log');
  check('the provider got the saved key', upgrades.length >= 2 && upgrades.every((u) => u.authorization === `Bearer ${KEY}`),
    show(upgrades.map((u) => u.authorization === `Bearer ${KEY}`)));
  const updates = records('events.log').filter((e) => e.event.type === 'session.update');
  check('the microphone session transcribes', updates.some((e) => e.event.session?.type === 'transcription'), show(updates));
  check('the system session translates into German', updates.some((e) => e.event.session?.audio?.output?.language === 'de'),
    show(updates));

  const loud = await waitFor(async () => {
    const level = await sinkLevelDb(speechSink);
    return level > -30 ? level : undefined;
  }, 10000);
  check('translated speech plays on its own output, well above silence', loud !== undefined && loud - silent > 30,
    `${loud} dB against ${silent} dB`);

  // Turning the system channel's speech down by 12 dB.
  await focus(byTestId('channel-system-playback-toggle'));
  const slider = await find(byTestId('channel-system-playback-slider'));
  await call('POST', `${s}/element/${slider}/value`, { text: '\uE012'.repeat(12) });
  const value = await call('GET', `${s}/element/${slider}/property/value`);
  check('the volume slider moved to -12 dB', String(value) === '-12', String(value));
  await screenshot('09-volume');
  const quieter = await waitFor(async () => {
    const level = await sinkLevelDb(speechSink);
    return loud - level > 8 && loud - level < 16 ? level : undefined;
  }, 10000);
  check('the translated speech became about 12 dB quieter', quieter !== undefined, `${loud} dB, then ${await sinkLevelDb(speechSink)} dB`);

  await stopBoth('the first session');
  await screenshot('10-stopped');
  const after = await sinkLevelDb(speechSink);
  check('translated speech stops with the session', after < -60, `${after} dB`);

  // The copy holds what the transcript shows.
  const rows = await call('POST', `${s}/elements`, byTestId('transcript-row'));
  const expected = [];
  for (const row of rows) {
    const id = elementId(row);
    const badge = await call('GET', `${s}/element/${elementId(await call('POST', `${s}/element/${id}/element`, { using: 'css selector', value: '.kui-badge' }))}/text`);
    const texts = async (cls) => {
      const found = await call('POST', `${s}/element/${id}/elements`, { using: 'css selector', value: `.${cls}` });
      return found.length ? (await call('GET', `${s}/element/${elementId(found[0])}/text`)).trim() : '';
    };
    const input = await texts('transcript-original');
    const output = await texts('transcript-translation');
    if (!input && !output) continue;
    expected.push([`${badge === 'YOU' ? 'You' : 'System'}: ${input}`, ...(output ? [`Translation: ${output}`] : [])].join('\n'));
  }
  await click(byTestId('transcript-copy'));
  const copied = await waitFor(() => {
    const text = clipboardText();
    return text.includes('You: Hello from the microphone') ? text : undefined;
  }, 10000);
  check('the copied transcript is on the clipboard as shown', copied === expected.join('\n\n'),
    `${show(copied)} against ${show(expected.join('\n\n'))}`);
  await screenshot('11-copied');
}

async function providerFaults() {
  // The provider refuses the key.
  writeFileSync(join(providerDir, 'refuse-key'), '');
  await click(byTestId('session-button'));
  const refused = await waitText(byTestId('live-error'), (t) => t.length > 0);
  check('a refused key shows the start failure', refused === 'Something went wrong. Please try again.', refused);
  const micError = await waitText(channelError('microphone'), (t) => t.length > 0);
  check('each channel shows that realtime audio failed', micError === 'Realtime audio failed.', micError);
  await screenshot('12-key-refused');
  rmSync(join(providerDir, 'refuse-key'));
  await startBoth('after the refusal');
  check('a new start clears the failure', !(await present(byTestId('live-error'))));

  // The provider closes the microphone's session mid-way; system audio carries on.
  writeFileSync(join(providerDir, 'close-session'), 'transcribe');
  const badge = await waitText(statusBadge('microphone'), (t) => t === 'Error');
  check('a session closed by the provider shows the channel\'s error', badge === 'Error', badge);
  const closedText = await waitText(channelError('microphone'), (t) => t.length > 0);
  check('the closed channel says that realtime audio failed', closedText === 'Realtime audio failed.', closedText);
  check('the other channel stays live', (await textOf(statusBadge('system'))) === 'Live');
  await screenshot('13-provider-closed');
  await stopBoth('after the provider closed');
  await startBoth('after the provider closed');
  await stopBoth('the last session');
}

async function restartAndSignOut() {
  await quitApp();
  await startApp();
  await find(byTestId('workspace'), 30000);
  check('a restart is still signed in (the session restored from the keyring)', true);
  await click(byTestId('tab-settings'));
  const status = await waitText(byTestId('key-status'), (t) => t === 'Configured');
  check('the key is still configured after the restart', status === 'Configured', status);
  await screenshot('14-restored-settings');
  await click(byTestId('sign-out'));
  await find(byTestId('auth-card'));
  check('sign-out shows the sign-in screen', true);
  check('sign-out removed the stored session', storedSession() === '');
  await screenshot('15-signed-out');
}

try {
  await waitFor(() => call('GET', '/status').then((v) => v.ready));
  await startApp();
  await signIn();
  await saveKey();
  await setUpChannels();
  await liveSession();
  await providerFaults();
  await restartAndSignOut();
  const leaked = ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']
    .flatMap((name) => filesHolding(process.env[name], KEY));
  check('the key is stored nowhere in the clear', leaked.length === 0, leaked.join(', '));
} catch (error) {
  check('the journey completed', false, error.stack ?? String(error));
  if (s) {
    await screenshot('failure').catch(() => {});
    writeFileSync(join(shots, 'failure.html'), await call('GET', `${s}/source`).catch(() => ''));
  }
} finally {
  if (s) await call('DELETE', s).catch(() => {});
  driver.kill();
  await sleep(500); // the application's processes end after the session
}
// What the provider heard, kept beside the screenshots of a failed run.
if (results.failures) {
  for (const name of ['upgrades.log', 'events.log', 'audio.log'])
    if (existsSync(join(providerDir, name))) writeFileSync(join(shots, `provider-${name}`), readFileSync(join(providerDir, name)));
}
process.exit(results.failures ? 1 : 0);
