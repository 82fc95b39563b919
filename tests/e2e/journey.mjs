// The core journey of a user, through the application's own screens (run in harness.sh):
// sign in with a password and the consent dialog, save the provider key, choose where each
// channel listens and plays, run the microphone (transcribe) and system audio (translate)
// together, hear the translated speech on its own sink and turn it down, copy the transcript,
// stop; the provider refusing the key and closing a session mid-way; a restart restored from the
// keyring; and sign-out. Every screen passed is kept as a screenshot at the window's size.
// Along the way, what the keyboard, the screen reader (AT-SPI) and the eye meet: a refused sign-in
// puts the focus on its message, named by its words; the language menu is named; Tab out of an
// open list closes it; the playback toggle says pressed and whether its panel is open, and Escape
// closes the panel for good; focus marks show whole on the screen; and after the restart, at the
// desktop's largest text in the smallest window, the wheel reaches the ends of Settings (over the
// page, as Settings keeps the wheel at its end) and of the sign-in card.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checker } from '../support/webdriver.mjs';
import { css, role, startApp, testId } from './ui.mjs';
import { atspiFocused, atspiNodes, restingScroll, ringSides, startAccessibilityBus, violetRowsIn, wheelUntil, withAccessibility } from './seen.mjs';
import { storedSession } from '../support/keyring.mjs';

const app = process.env.KT_APP;
const providerDir = process.env.KT_PROVIDER_DIR;
const shots = process.env.KT_E2E_SCREENSHOTS;
const speechSink = process.env.KT_SPEECH_SINK;
const KEY = 'sk-e2e-journey-0123456789';
const results = checker();
const { check } = results;
const show = (value) => JSON.stringify(value);

let ui; // the application under the driver
let accessibilityBus; // where the screen reader's view of the window is read

// --- What the journey adds to the kit -------------------------------------------------------

// A check box or switch is clicked where the user sees it: its label (the input itself is hidden).
const toggle = (id) => css(`label:has(> [data-testid="${id}"])`);
const statusBadge = (channel) => testId(`channel-${channel}-status`);

// The driver's snapshot leaves out what is drawn through a backdrop filter, and the kit's
// screenshot turns the filters off only for the moment of the snapshot, which the compositor can
// miss: the journey keeps them off from the start (nothing it checks depends on them).
async function withoutBackdropFilters() {
  await ui.run(`const style = document.createElement('style');
    style.textContent = '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
    document.head.append(style);`);
}

// Waits a little for the page's finite animations (a dialog opening, a tab fading in) to end, so
// that a screenshot shows the screen as it rests; a live transcript never rests for long.
async function screenshot(name) {
  let still = 0;
  await ui.until('the page to rest', async () => {
    const moving = await ui.run(`return document.getAnimations().filter((a) => (a.playState === 'running' || a.pending)
      && a.effect?.getTiming().iterations !== Infinity).length`);
    still = moving === 0 ? still + 1 : 0;
    return still >= 2; // twice in a row: an entrance that has yet to begin counts as moving
  }, 1500).catch(() => {});
  await ui.screenshot(name);
}

// Each control of the element lies within it: nothing spills over into a neighbour.
async function spills(selector, controls) {
  return ui.run(`const [selector, controls] = arguments;
    return [...document.querySelectorAll(selector)].flatMap((box) => {
      const outer = box.getBoundingClientRect();
      return [...box.querySelectorAll(controls)].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.left < outer.left - 0.5 || r.right > outer.right + 0.5;
      }).map((el) => (box.dataset.testid ?? selector) + ': ' + el.innerText.trim());
    });`, selector, controls);
}

// The rendered text of the first element matching the CSS selector, or undefined.
const renderedText = (selector) =>
  ui.run('return document.querySelector(arguments[0])?.innerText.trim()', selector);

async function waitRendered(what, selector, test) {
  let last;
  try {
    return await ui.until(what, async () => {
      last = await renderedText(selector);
      return last !== undefined && test(last) ? last : undefined;
    });
  } catch {
    return `${last} (timed out)`;
  }
}

// Moves the mouse onto the element, as a user pointing at it.
async function hover(target) {
  const id = await ui.waitFor(target);
  const [key] = Object.keys(await ui.run('return document.body')); // the driver's name for element references
  await ui.call('POST', `${ui.session}/actions`, {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: { [key]: id }, x: 0, y: 0 }] }],
  });
}

// Picks an option of a kit select by its visible text (the kit's popover names the trigger).
async function choose(selectTestId, option) {
  await ui.click(testId(`${selectTestId}-popover`));
  await ui.click(role('option', option));
  await ui.waitGone(testId(`${selectTestId}-listbox`));
}

// A transcript row with the badge and a line holding `part` (and the translation `translated`).
async function waitRow(badge, part, translated) {
  return ui.until(`a ${badge} row with "${part}"`, () => ui.run(`const [badge, part, translated] = arguments;
    return [...document.querySelectorAll('[data-testid="transcript-row"]')].some((row) =>
      row.querySelector('.kui-badge')?.innerText.trim() === badge
      && row.querySelector('.transcript-original')?.innerText.includes(part)
      && (!translated || row.querySelector('.transcript-translation')?.innerText.includes(translated)));`,
  badge, part, translated ?? null), 30000).catch(() => false);
}

// --- The machine around the window ---------------------------------------------------------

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

const launch = async (env = process.env, window = undefined) => {
  ui = await startApp({ binary: app, screenshots: shots, env, window });
  await withoutBackdropFilters();
};

// What the screen reader says of a node: its states, once `test` holds for them (AT-SPI hears of a
// change some time after the page made it).
async function atspiStates(name, test, what) {
  let last;
  try {
    return await ui.until(what, () => {
      last = atspiNodes(ui.appPid, name).find((node) => node.name === name);
      return last && test(last.states) ? last.states : undefined;
    }, 60000);
  } catch {
    return `${JSON.stringify(last)} (timed out)`;
  }
}

const REFUSAL = 'Invalid email, username or password.';

async function signIn() {
  await ui.waitEnabled(testId('login-submit'));
  await screenshot('01-sign-in');
  // A wrong password first, sent from the keyboard: the refusal takes the focus, so the user goes
  // on from there rather than from the page's first control.
  await ui.type(testId('login-username'), 'alice');
  await ui.type(testId('login-password'), 'wrong horse');
  await ui.press('Enter');
  await ui.waitFor(testId('legal-consent-dialog'));
  await screenshot('02-consent');
  await ui.click(toggle('legal-consent-terms'));
  await ui.click(testId('legal-consent-confirm'));
  await ui.waitFor(testId('form-error'));
  const refusal = await ui.until('the focus on the refusal', async () => {
    const focused = await ui.focused();
    return focused?.testId === 'form-error' ? focused : undefined;
  }).catch(async () => ui.focused());
  check('a refused sign-in puts the focus on what went wrong', refusal?.testId === 'form-error' && refusal.role === 'alert'
    && refusal.text.includes(REFUSAL), show(refusal));
  // What a screen reader speaks as the focus lands there: the node's name, then its role.
  const spoken = atspiFocused(ui.appPid, REFUSAL);
  check('over AT-SPI the focused refusal is named by its words', spoken.some((node) => node.name === REFUSAL), show(spoken));
  await screenshot('02-sign-in-refused');
  await ui.press('Tab');
  check('from the refusal Tab goes on to the first field', await ui.isFocused(testId('login-username')), show(await ui.focused()));
  await ui.press('Tab', 'Control+a', 'Backspace', ...'correct horse', 'Enter');
  await ui.waitFor(testId('channel-microphone'));
  check('password sign-in through the consent dialog opens the workspace', true);
  check('the session is kept in the keyring', storedSession().includes('"kind":"password"'));
  await screenshot('03-workspace');
}

async function saveKey() {
  const asked = await ui.waitForTextIn(testId('live-setup-notice'), 'key');
  check('the live view asks for the provider key first', asked.length > 0, asked);
  await ui.click(testId('tab-settings'));
  await ui.waitForTextIn(testId('key-status'), 'Not configured');
  await ui.type(testId('key-input'), KEY);
  await ui.click(testId('key-save'));
  const status = await ui.waitForTextIn(testId('key-status'), /^Configured$/);
  check('the key saved through the settings is configured', status === 'Configured', status);
  await screenshot('04-settings-key');
}

const TOGGLE = 'Disable translated speech playback';
const LANGUAGE_MENU = 'Choose interface language';
const SELECT = '[data-testid="channel-system-language-popover"]';

// The interface language menu and a select, by keyboard: the menu is named for a screen reader,
// the select's focus mark leaves its floating label legible, and Tab out of an open list closes it.
async function listsByKeyboard() {
  check('the language menu button is reached with Tab', await ui.tabTo(testId('language-menu-button')));
  await ui.press('Enter');
  await ui.waitFor(testId('language-menu-list'));
  const menus = await ui.until('a menu over AT-SPI', () => {
    const found = atspiNodes(ui.appPid).filter((node) => node.role === 'menu');
    return found.length ? found : undefined;
  }, 60000).catch(() => []);
  check('over AT-SPI the language menu is named as its button, and no menu is unnamed',
    menus.length > 0 && menus.every((menu) => menu.name === LANGUAGE_MENU), show(menus));
  await ui.press('Tab');
  const menuGone = await ui.waitGone(testId('language-menu-list')).then(() => true, () => false);
  check('Tab out of the open language menu closes it and moves on', menuGone && !(await ui.isFocused(testId('language-menu-button'))),
    show(await ui.focused()));

  check('the translation language select is reached with Tab', await ui.tabTo(css(SELECT)));
  await ui.until('the select\'s mark drawn', () => ui.run('return document.activeElement.matches(":focus-visible");'));
  const crossed = await violetRowsIn(ui, `${SELECT} .kui-floating-field-label`);
  const sides = await ringSides(ui, SELECT);
  check('a focused select\'s mark runs around its floating label, not through it, at 3:1 or more',
    crossed.length === 0 && sides.left >= 3 && sides.right >= 3 && sides.bottom >= 3, show({ crossed, sides }));
  await screenshot('05-select-focused');
  await ui.press('Enter');
  await ui.waitFor(testId('channel-system-language-listbox'));
  await ui.press('Tab');
  const listGone = await ui.waitGone(testId('channel-system-language-listbox')).then(() => true, () => false);
  check('Tab out of an open select closes its list, as a native select does', listGone && !(await ui.isFocused(css(SELECT))),
    show(await ui.focused()));
}

async function setUpChannels() {
  // The microphone transcribes; system audio is translated into German.
  await ui.click(testId('tab-live'));
  await ui.click(testId('channel-microphone-mode-transcribe'));
  await ui.click(toggle('channel-system-enabled'));
  await ui.click(testId('channel-system-mode-translate'));
  await listsByKeyboard();
  await choose('channel-system-language', /^German/);
  // Translated system audio played where system audio is captured would loop back.
  const notice = await ui.waitForTextIn(testId('live-setup-notice'), 'feedback loop');
  check('translated speech on the captured output is refused as a feedback loop', notice.includes('feedback loop'), notice);
  check('the start is refused meanwhile', !(await ui.enabled(testId('session-button'))));
  await screenshot('05-feedback-refused');

  await ui.click(testId('tab-settings'));
  await ui.waitFor(testId('routing-feedback'));
  await screenshot('06-settings-routing-feedback');
  await choose('routing-microphone-source', 'Desk microphone');
  await choose('routing-system-output', 'Translated speech');
  await ui.waitGone(testId('routing-feedback'));
  check('choosing another output clears the feedback warning', true);
  const spilled = await spills('.routing-group', '.kui-combobox-trigger');
  check('long device names stay inside their routing group', spilled.length === 0, spilled.join('; '));
  await screenshot('07-settings-routing');
  await ui.click(testId('tab-live'));
  await ui.waitGone(testId('live-setup-notice'));
  check('nothing stands in the way of a start', true);
}

async function startBoth(what) {
  await ui.click(testId('session-button'));
  const mic = await ui.waitForTextIn(statusBadge('microphone'), /^Live$/);
  const system = await ui.waitForTextIn(statusBadge('system'), /^Live$/);
  check(`${what}: both channels are live`, mic === 'Live' && system === 'Live', `${mic} / ${system}`);
}

async function stopBoth(what) {
  await ui.click(testId('session-button'));
  await ui.waitGone(statusBadge('microphone'));
  await ui.waitGone(statusBadge('system'));
  check(`${what}: stop brings both channels back to idle`, true);
}

async function liveSession() {
  const silent = await sinkLevelDb(speechSink);
  await startBoth('the first session');
  check('the microphone\'s speech is transcribed in the transcript', await waitRow('YOU', 'Hello from the microphone'));
  check('system audio is transcribed and translated into the chosen language',
    await waitRow('SYSTEM', 'The system speaks', 'Translated into de'));
  await screenshot('08-live');

  const upgrades = records('upgrades.log');
  check('the provider got the saved key', upgrades.length >= 2 && upgrades.every((u) => u.authorization === `Bearer ${KEY}`),
    show(upgrades.map((u) => u.authorization === `Bearer ${KEY}`)));
  const updates = records('events.log').filter((e) => e.event.type === 'session.update');
  check('the microphone session transcribes', updates.some((e) => e.event.session?.type === 'transcription'), show(updates));
  check('the system session translates into German', updates.some((e) => e.event.session?.audio?.output?.language === 'de'),
    show(updates));

  const loud = await ui.until('translated speech on its sink', async () => {
    const level = await sinkLevelDb(speechSink);
    return level > -30 ? level : undefined;
  }, 10000).catch(() => undefined);
  check('translated speech plays on its own output, well above silence', loud !== undefined && loud - silent > 30,
    `${loud} dB against ${silent} dB`);

  // The user points at the system channel's speaker button, which opens its volume slider, clicks
  // the slider and turns the speech down to -12 dB with the arrow keys.
  await hover(testId('channel-system-playback-toggle'));
  await ui.waitFor(testId('channel-system-playback-slider'));
  const expanded = await atspiStates(TOGGLE, (states) => states.includes('expanded'), 'the toggle expanded over AT-SPI');
  check('over AT-SPI the playback toggle is pressed and says that its panel is open',
    ['pressed', 'has-popup', 'expandable', 'expanded'].every((state) => expanded.includes(state)), show(expanded));
  await ui.click(testId('channel-system-playback-slider'));
  const clicked = Number(await ui.run('return document.querySelector(\'[data-testid="channel-system-playback-slider"]\').value'));
  await ui.press(...Array(12 + clicked).fill('ArrowLeft'));
  const value = await ui.run('return document.querySelector(\'[data-testid="channel-system-playback-slider"]\').value');
  check('the volume slider moved to -12 dB', String(value) === '-12', String(value));
  const shown = await renderedText('[data-testid="channel-system-playback-popover-content"] .playback-volume-value');
  check('the slider shows its value', shown === '-12 dB', shown);
  await screenshot('09-volume');
  const quieter = await ui.until('the speech to become quieter', async () => {
    const level = await sinkLevelDb(speechSink);
    return loud - level > 8 && loud - level < 16 ? level : undefined;
  }, 10000).catch(() => undefined);
  check('the translated speech became about 12 dB quieter', quieter !== undefined,
    `${loud} dB, then ${await sinkLevelDb(speechSink)} dB`);
  // Escape on the slider closes the panel, and the focus given back to the toggle leaves it closed.
  await ui.press('Escape');
  await ui.waitGone(testId('channel-system-playback-slider')).catch(() => {});
  const collapsed = await atspiStates(TOGGLE, (states) => !states.includes('expanded'), 'the toggle collapsed over AT-SPI');
  await screenshot('09-volume-dismissed');
  check('Escape closes the volume panel; it stays closed with the focus on the toggle',
    !(await ui.has(testId('channel-system-playback-slider'))) && await ui.isFocused(testId('channel-system-playback-toggle')),
    show(await ui.focused()));
  check('over AT-SPI the toggle then says that its panel is closed, still pressed',
    ['pressed', 'expandable'].every((state) => collapsed.includes(state)) && !collapsed.includes('expanded'), show(collapsed));
  await hover(testId('transcript-panel'));

  await stopBoth('the first session');
  await screenshot('10-stopped');
  const after = await sinkLevelDb(speechSink);
  check('translated speech stops with the session', after < -60, `${after} dB`);

  // The copy holds what the transcript shows, as the export lays it out.
  const expected = await ui.run(`return [...document.querySelectorAll('[data-testid="transcript-row"]')].map((row) => {
      const text = (cls) => row.querySelector('.' + cls)?.innerText.trim() ?? '';
      const badge = row.querySelector('.kui-badge').innerText.trim();
      const input = text('transcript-original');
      const output = text('transcript-translation');
      if (!input && !output) return null;
      return [(badge === 'YOU' ? 'You' : 'System') + ': ' + input, ...(output ? ['Translation: ' + output] : [])].join('\\n');
    }).filter(Boolean).join('\\n\\n');`);
  await ui.click(testId('transcript-copy'));
  const copied = await ui.until('the clipboard', () => {
    const text = clipboardText();
    return text.includes('You: Hello from the microphone') ? text : undefined;
  }, 10000).catch(() => undefined);
  check('the copied transcript is on the clipboard as shown', copied === expected, `${show(copied)} against ${show(expected)}`);
  const toast = await ui.waitForTextIn(css('.kui-toast'), 'Transcript copied').catch((error) => error.message);
  check('the copy is confirmed', toast.includes('Transcript copied'), toast);
  await screenshot('11-copied');
  // The confirmation sits over the session button until it goes.
  await ui.waitGone(css('.kui-toast'));
}

const channelError = (channel) => `[data-testid="channel-${channel}"] .channel-error`;

async function providerFaults() {
  // The provider refuses the key.
  writeFileSync(join(providerDir, 'refuse-key'), '');
  await ui.click(testId('session-button'));
  const refused = await ui.waitForTextIn(testId('live-error'), /\S/);
  check('a refused key shows the start failure', refused === 'Something went wrong. Please try again.', refused);
  check('the provider refused the key it was given', records('upgrades.log').some((u) => u.status === 401));
  for (const channel of ['microphone', 'system']) {
    const text = await waitRendered(`the ${channel} channel's error`, channelError(channel), (t) => t.length > 0);
    check(`the ${channel} channel shows that realtime audio failed`, text === 'Realtime audio failed.', text);
  }
  await screenshot('12-key-refused');
  rmSync(join(providerDir, 'refuse-key'));
  await startBoth('after the refusal');
  check('a new start clears the failure', !(await ui.has(testId('live-error'))));

  // The provider closes the microphone's session mid-way; system audio carries on.
  writeFileSync(join(providerDir, 'close-session'), 'transcribe');
  const badge = await ui.waitForTextIn(statusBadge('microphone'), /^Error$/);
  check('a session closed by the provider shows the channel\'s error', badge === 'Error', badge);
  check('the provider closed it', !existsSync(join(providerDir, 'close-session')));
  const closedText = await waitRendered('the microphone channel\'s error', channelError('microphone'), (t) => t.length > 0);
  check('the closed channel says that realtime audio failed', closedText === 'Realtime audio failed.', closedText);
  check('the other channel stays live', (await ui.text(statusBadge('system'))) === 'Live');
  await screenshot('13-provider-closed');
  await stopBoth('after the provider closed');
  await startBoth('after the provider closed');
  await stopBoth('the last session');
}

const TRANSCRIPT = '[data-testid="transcript-scroll-viewport"]';

// The transcript, more rows than it shows and followed to its end, reached with Tab: its focus
// mark shows on all four sides above the edge shades, and a screen reader meets it as a named group.
async function transcriptMark() {
  const overflow = await ui.run(`const v = document.querySelector('${TRANSCRIPT}');
    return { rows: document.querySelectorAll('[data-testid="transcript-row"]').length, top: v.scrollTop, room: v.scrollHeight - v.clientHeight };`);
  check('the transcript holds more rows than it shows and is scrolled', overflow.top > 0 && overflow.room > 0, show(overflow));
  check('the transcript is reached with Tab', await ui.tabTo(css(TRANSCRIPT), { most: 40 }));
  await ui.until('the transcript\'s mark drawn', () => ui.run('return document.activeElement.matches(":focus-visible");'));
  const sides = await ringSides(ui, TRANSCRIPT);
  check('the scrolled transcript\'s focus mark shows on all four sides at 3:1 or more',
    Object.values(sides).length === 4 && Object.values(sides).every((ratio) => ratio >= 3), show(sides));
  await screenshot('13-transcript-focused');
  const groups = atspiNodes(ui.appPid, 'Session transcript').filter((node) => node.name === 'Session transcript');
  check('over AT-SPI the transcript is a group named by its title, a tab stop', groups.some((node) => node.role === 'panel'),
    show(groups));
}

// A viewport point over the shown part of the element `selector` matches, whether the driver takes
// the point in the page's zoomed pixels or in the window's.
async function pointOver(selector) {
  const zoom = (await ui.call('GET', `${ui.session}/window/rect`)).width / await ui.run('return innerWidth;');
  return ui.run(`const [selector, zoom] = arguments;
    const r = document.querySelector(selector).getBoundingClientRect();
    // In the page's pixels the point lies in [low, high]; taken as the window's, in [low·zoom, high·zoom].
    const across = (low, high) => (Math.max(0, low) * zoom + high) / 2;
    return [across(r.left, Math.min(innerWidth, r.right)), across(r.top, Math.min(innerHeight, r.bottom))];`, selector, zoom);
}

// With the desktop's largest text in the smallest window the page outgrows the window: the mouse
// wheel over the page and over Settings reaches "Sign out", and over the sign-in card its end.
async function wheelToTheEnds() {
  await ui.click(testId('tab-settings'));
  await ui.waitForTextIn(testId('key-status'), /^Configured$/);
  const signOut = '[data-testid="sign-out"]';
  const inWindow = (selector) => `(() => { const r = document.querySelector('${selector}')?.getBoundingClientRect();
    return !!r && r.top >= 0 && r.bottom <= innerHeight + 0.5 && r.height > 0; })()`;
  const over = await pointOver('[data-testid="settings-scroll"]');
  check('at large text Sign out starts below the window', !(await ui.run(`return ${inWindow(signOut)};`)));
  // The area keeps the wheel at its end; the page scrolls where the wheel is over the page: the
  // shell's margin beside the area, which stays under the pointer as the page moves.
  const rootAt = async () => (await restingScroll(ui)).split(' ')[0];
  const before = await rootAt();
  await wheelUntil(ui, over, 'false');
  const after = await rootAt();
  check('the wheel over Settings keeps to the area at its end: the page stays where it was', after === before, `${before} → ${after}`);
  check('the wheel over the page, then, reaches Sign out at large text in the smallest window',
    await wheelUntil(ui, [3, await ui.run('return Math.round(innerHeight / 2);')], inWindow(signOut)),
    show(await ui.run(`return [document.querySelector('${signOut}').getBoundingClientRect().bottom, innerHeight, document.scrollingElement.scrollTop];`)));
  await screenshot('14-restored-settings-large-text');
  // By keyboard: at a zoom the driver's clicks land off their element.
  check('Sign out is reached with Tab', await ui.tabTo(testId('sign-out'), { most: 40 }));
  await ui.press('Enter');
  await ui.waitEnabled(testId('login-submit'));
  check('sign-out shows the sign-in screen', true);
  check('sign-out removed the stored session', storedSession() === '');
  const card = '[data-testid="auth-card"]';
  const cardEnd = `(() => { const r = document.querySelector('${card}').getBoundingClientRect(); return r.bottom <= innerHeight + 0.5; })()`;
  check('the wheel over the sign-in card reaches its end at large text in the smallest window',
    await wheelUntil(ui, await pointOver(card), cardEnd),
    show(await ui.run(`return [document.querySelector('${card}').getBoundingClientRect().bottom, innerHeight];`)));
  await screenshot('15-signed-out-large-text');
}

async function restartAndSignOut() {
  await ui.close();
  // The test build's start-up probe reports the restored workspace as the first screen. This start
  // is at the desktop's largest text, in the window's smallest size.
  const paintLog = join(process.env.KT_E2E_DIR, 'paint.jsonl');
  await launch({ ...process.env, KELVARA_TEST_PAINT_LOG: paintLog, GDK_DPI_SCALE: '1.5' }, { width: 640, height: 560 });
  await ui.waitFor(testId('channel-microphone'), 30000);
  check('a restart is still signed in (the session restored from the keyring)', true);
  const whole = await ui.until('the first screen\'s report', () => existsSync(paintLog) && readFileSync(paintLog, 'utf8')
    .split('\n').filter(Boolean).map((line) => JSON.parse(line)).find((report) => 'firstScreen' in report));
  check('the probe reports the workspace as the first screen, with the session button enabled', whole.screen === 'signed-in' &&
        await ui.run('return !document.querySelector(\'[data-testid="session-button"]\').disabled;'), show(whole));
  await ui.click(testId('tab-settings'));
  const status = await ui.waitForTextIn(testId('key-status'), /^Configured$/);
  check('the key is still configured after the restart', status === 'Configured', status);
  await wheelToTheEnds();
}

// How long each stretch took, printed as a figure for whoever keeps the suite fast.
async function timed(name, stretch) {
  const begun = Date.now();
  await stretch();
  console.log(`# ${name}: ${((Date.now() - begun) / 1000).toFixed(1)} s`);
}

try {
  accessibilityBus = await startAccessibilityBus();
  await timed('start', () => launch(withAccessibility()));
  await timed('sign-in', signIn);
  await timed('key', saveKey);
  await timed('channels and routing', setUpChannels);
  await timed('live session', liveSession);
  await timed('provider faults', providerFaults);
  await timed('transcript mark', transcriptMark);
  await timed('restart and sign-out', restartAndSignOut);
  const leaked = ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']
    .flatMap((name) => filesHolding(process.env[name], KEY));
  check('the key is stored nowhere in the clear', leaked.length === 0, leaked.join(', '));
} catch (error) {
  check('the journey completed', false, error.stack ?? String(error));
  if (ui) {
    await screenshot('failure').catch(() => {});
    writeFileSync(join(shots, 'failure.html'), await ui.call('GET', `${ui.session}/source`).catch(() => ''));
  }
} finally {
  if (ui) await ui.close();
  await accessibilityBus?.stop();
}
// What the provider heard, kept beside the screenshots of a failed run.
if (results.failures) {
  for (const name of ['upgrades.log', 'events.log', 'audio.log'])
    if (existsSync(join(providerDir, name))) writeFileSync(join(shots, `provider-${name}`), readFileSync(join(providerDir, name)));
}
process.exit(results.failures ? 1 : 0);
