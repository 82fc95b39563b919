// What a user of the window perceives, beyond the page's own markup: the accessibility tree a
// screen reader reads (AT-SPI), the pixels of a focus mark on the screen, and where the mouse
// wheel gets to. Used by the scenarios with the kit of ui.mjs.
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { contrast, decodePng } from '../support/png.mjs';

const PROBE = fileURLToPath(new URL('./atspi_probe.py', import.meta.url));

/** The application's buttons, toggle buttons, menus and named panels over AT-SPI, once a node
 *  named each of `names` is there: `[{ role, name, states }]`. */
export function atspiNodes(pid, ...names) {
  return JSON.parse(execFileSync('/usr/bin/python3', [PROBE, String(pid), ...names], { encoding: 'utf8', timeout: 90000 }));
}

/** The application's focused nodes over AT-SPI, once one is named `name`: `[{ role, name }]`. */
export function atspiFocused(pid, name) {
  return JSON.parse(execFileSync('/usr/bin/python3', [PROBE, '--focused', String(pid), name], { encoding: 'utf8', timeout: 90000 }));
}

/** The environment in which the application joins the accessibility bus (the session scripts
 *  keep it off the bus elsewhere). */
export function withAccessibility(env = process.env) {
  const { NO_AT_BRIDGE, GTK_A11Y, ...rest } = env;
  return rest;
}

const busAnswers = () => {
  try {
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
      '--method', 'org.a11y.Bus.GetAddress'], { stdio: 'ignore', timeout: 5000 });
    return true;
  } catch {
    return false;
  }
};

/** Starts the accessibility bus on the session bus, which starts nothing on demand here; answers
 *  once the bus answers. `stop()` ends it. */
export async function startAccessibilityBus() {
  const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => launcher.once('exit', resolve));
  const stop = async () => { launcher.kill('SIGTERM'); await exited; };
  for (let i = 0; i < 600 && launcher.exitCode === null; i++) {
    if (busAnswers()) return { stop };
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await stop();
  throw new Error('the accessibility bus did not start');
}

const VIOLET = [167, 139, 250];
const near = (a, b, tolerance = 40) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

/** The window as shown now, as pixels (the page at a zoom of 1: one pixel a CSS pixel). */
export async function screenPixels(ui) {
  // Two frames, so what the page changed last is painted.
  await ui.call('POST', `${ui.session}/execute/async`, {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', args: [],
  });
  return decodePng(Buffer.from(await ui.call('GET', `${ui.session}/screenshot`), 'base64'));
}

/** The box of the element `selector` matches and the window's pixels, taken once nothing around
 *  the element animates (a mark or an edge shade fading) and it stands where it stood before the
 *  picture (a scroll into view under way moves it). */
async function settledShot(ui, selector) {
  const read = () => ui.run(`const e = document.querySelector(arguments[0]);
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom,
      moving: e.parentElement.getAnimations({ subtree: true }).some((a) => a.playState === 'running') };`, selector);
  for (let attempt = 0; ; attempt++) {
    const before = await read();
    const png = await screenPixels(ui);
    const after = await read();
    const still = ['left', 'top', 'right', 'bottom'].every((side) => before[side] === after[side]);
    if ((still && !before.moving && !after.moving) || attempt === 50) return { box: after, png };
  }
}

/**
 * The focus mark drawn along each side of the element `selector` matches, within `band` px of its
 * edge: per side, the contrast of the most violet pixel across the middle of the side with the
 * pixels beside the mark (inward and outward), or 0 where no violet is drawn.
 */
export async function ringSides(ui, selector, band = 6) {
  const { box, png } = await settledShot(ui, selector);
  const clamp = (v, max) => Math.min(Math.max(Math.round(v), 0), max - 1);
  const px = (x, y) => png.at(clamp(x, png.width), clamp(y, png.height));
  const midX = (box.left + box.right) / 2;
  const midY = (box.top + box.bottom) / 2;
  // [name, the point on the edge, the step inward]
  const sides = [['top', [midX, box.top], [0, 1]], ['bottom', [midX, box.bottom - 1], [0, -1]],
    ['left', [box.left, midY], [1, 0]], ['right', [box.right - 1, midY], [-1, 0]]];
  const out = {};
  for (const [name, [x, y], [dx, dy]] of sides) {
    const across = [];
    for (let i = -band; i <= band; i++) across.push(px(x + dx * i, y + dy * i));
    const ring = across.findIndex((c) => near(c, VIOLET));
    if (ring < 0) { out[name] = 0; continue; }
    let end = ring;
    while (end + 1 < across.length && near(across[end + 1], VIOLET)) end++;
    const beside = [across[Math.max(0, ring - 2)], across[Math.min(across.length - 1, end + 2)]];
    out[name] = Math.min(...beside.map((c) => contrast(across[ring], c)));
  }
  return out;
}

/** The rows of the element `selector` matches along which the violet of a focus mark runs (over
 *  half the row): a mark drawn through text. */
export async function violetRowsIn(ui, selector) {
  const box = await ui.run(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`, selector);
  const png = await screenPixels(ui);
  const rows = [];
  for (let y = Math.ceil(box.top); y < Math.floor(box.bottom); y++) {
    let violet = 0;
    let all = 0;
    for (let x = Math.ceil(box.left); x < Math.floor(box.right); x++, all++) if (near(png.at(x, y), VIOLET)) violet++;
    if (all && violet > all / 2) rows.push(y);
  }
  return rows;
}

/** Waits until nothing on the page scrolls any more (the same positions over a few frames) and
 *  answers the scroll positions of the root and of every scroll area. */
export async function restingScroll(ui) {
  return ui.call('POST', `${ui.session}/execute/async`, { script: `const done = arguments[arguments.length - 1];
    const read = () => [document.scrollingElement.scrollTop,
      ...[...document.querySelectorAll('.kui-scroll-area-viewport')].map((v) => v.scrollTop)].join(' ');
    let last = read(), still = 0;
    const frame = () => {
      const now = read();
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 6) done(now); else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`, args: [] });
}

/**
 * Turns the mouse wheel down over the viewport point (`x`, `y`), a notch at a time as a user does,
 * until `reached` (page source) holds; stops when a notch moves nothing. Answers whether it was
 * reached. The driver's own release would turn the wheel back: none is sent, and each notch is a
 * wheel of its own (the driver turns a wheel it already turned by what it lacks to the new delta).
 */
export async function wheelUntil(ui, [x, y], reached, notch = 120) {
  let before = await restingScroll(ui);
  for (let i = 0; i < 40; i++) {
    if (await ui.run(`return !!(${reached});`)) return true;
    await ui.call('POST', `${ui.session}/actions`, {
      actions: [{ type: 'wheel', id: `wheel-${Date.now()}-${i}`, actions: [{ type: 'scroll', x: Math.round(x), y: Math.round(y), deltaX: 0, deltaY: notch, origin: 'viewport' }] }],
    });
    const after = await restingScroll(ui);
    if (after === before) return ui.run(`return !!(${reached});`);
    before = after;
  }
  return ui.run(`return !!(${reached});`);
}
