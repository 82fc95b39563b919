// The style sheet draws each glow (a round translucent ellipse under a Gaussian blur) as a radial
// gradient. These tests hold the gradients to the blur they stand for, per colour channel.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const sheet = readFileSync(resolve(process.cwd(), 'src/styles/app.css'), 'utf8');

interface Blurred { width: number; height: number; blur: number; rgb: [number, number, number]; alpha: number }

// The standard normal's distribution function (Abramowitz and Stegun 7.1.26, error below 1.5e-7).
function normalCdf(x: number): number {
  const z = Math.abs(x) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * z);
  const erf = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))))
    * Math.exp(-z * z);
  return x >= 0 ? (1 + erf) / 2 : (1 - erf) / 2;
}

/** How much of the blurred ellipse covers the point (dx, dy) from its centre: each thin row of
 *  the ellipse blurred across in closed form, the rows summed under the Gaussian down. */
function coverage(shape: Blurred, dx: number, dy: number, rows = 300): number {
  const a = shape.width / 2;
  const b = shape.height / 2;
  const s = shape.blur;
  let sum = 0;
  for (let i = 0; i < rows; ++i) {
    const y = -b + ((i + 0.5) * 2 * b) / rows;
    const half = a * Math.sqrt(Math.max(0, 1 - (y * y) / (b * b)));
    const across = normalCdf((dx + half) / s) - normalCdf((dx - half) / s);
    const d = (dy - y) / s;
    sum += (across * Math.exp(-(d * d) / 2) * (2 * b)) / rows / (s * Math.sqrt(2 * Math.PI));
  }
  return sum;
}

// The same by brute force on a grid, for a small shape: every sample of the ellipse weighted by
// the two-dimensional Gaussian.
function bruteForce(shape: Blurred, x: number, y: number): number {
  const a = shape.width / 2;
  const b = shape.height / 2;
  const s = shape.blur;
  let sum = 0;
  for (let u = -a; u <= a; u += 0.5) {
    for (let v = -b; v <= b; v += 0.5) {
      if ((u * u) / (a * a) + (v * v) / (b * b) > 1) continue;
      sum += Math.exp(-((x - u) ** 2 + (y - v) ** 2) / (2 * s * s)) * 0.25;
    }
  }
  return sum / (2 * Math.PI * s * s);
}

interface Gradient { rx: number; ry: number; stops: { rgb: number[]; alpha: number; at: number }[] }

/** The `radial-gradient(ellipse RXpx RYpx at 50% 50%, rgb(R G B / A%) P%, ...)` of `selector`'s rule. */
function gradientOf(selector: string): Gradient {
  const at = sheet.indexOf(`${selector} {`);
  expect(at, selector).toBeGreaterThanOrEqual(0);
  const rule = sheet.slice(at, sheet.indexOf('}', at));
  const head = /radial-gradient\(ellipse ([\d.]+)px ([\d.]+)px at 50% 50%,/.exec(rule);
  expect(head, `${selector} draws a centred elliptical gradient`).not.toBeNull();
  const stops = [...rule.matchAll(/rgb\((\d+) (\d+) (\d+) \/ ([\d.]+)%\) ([\d.]+)%/g)].map((m) => ({
    rgb: [Number(m[1]), Number(m[2]), Number(m[3])], alpha: Number(m[4]) / 100, at: Number(m[5]) / 100,
  }));
  return { rx: Number(head![1]), ry: Number(head![2]), stops };
}

function alphaOf(gradient: Gradient, dx: number, dy: number): number {
  const rho = Math.hypot(dx / gradient.rx, dy / gradient.ry);
  const { stops } = gradient;
  if (rho >= stops.at(-1)!.at) return stops.at(-1)!.alpha;
  const next = stops.findIndex((stop) => stop.at > rho);
  const from = stops[next - 1];
  const to = stops[next];
  return from.alpha + ((to.alpha - from.alpha) * (rho - from.at)) / (to.at - from.at);
}

/** The largest difference, in 1/255 of a channel over black, between the gradient and the blur
 *  over the points (dx, dy) from the centre. */
function largestError(shape: Blurred, gradient: Gradient, points: [number, number][]): number {
  let largest = 0;
  for (const [dx, dy] of points) {
    const wanted = shape.alpha * coverage(shape, dx, dy);
    const drawn = alphaOf(gradient, dx, dy);
    largest = Math.max(largest, ...shape.rgb.map((channel) => Math.abs(wanted - drawn) * channel));
  }
  return largest;
}

const grid = (fromX: number, toX: number, fromY: number, toY: number, step: number): [number, number][] => {
  const points: [number, number][] = [];
  for (let x = fromX; x <= toX; x += step) for (let y = fromY; y <= toY; y += step) points.push([x, y]);
  return points;
};

const VIOLET: [number, number, number] = [124, 58, 237];

describe('the glows', () => {
  it('reckon the blur as a brute-force blur does, inside, at the edge and outside', () => {
    const shape: Blurred = { width: 80, height: 60, blur: 10, rgb: VIOLET, alpha: 1 };
    for (const [x, y] of [[0, 0], [30, 5], [5, 28], [-40, 0], [45, -25], [60, 40]]) {
      expect(coverage(shape, x, y)).toBeCloseTo(bruteForce(shape, x, y), 2);
    }
  });

  it.each([
    // The shell's: the part of it inside windows from 640×560 to 1920×1200 (its centre sits 240px
    // inside the right edge and 100px above the top).
    ['.ambient-violet::before', { width: 1120, height: 920, blur: 190, rgb: VIOLET, alpha: 0x21 / 255 }, grid(-1700, 240, 100, 1300, 20)],
    ['.loading-state::before', { width: 160, height: 100, blur: 42, rgb: VIOLET, alpha: 0x21 / 255 }, grid(-210, 210, -180, 180, 4)],
  ] as const)('%s is the blurred ellipse within 1/255 per channel', (selector, shape, points) => {
    const gradient = gradientOf(selector);
    expect(gradient.stops.every((stop) => stop.rgb.join() === shape.rgb.join())).toBe(true);
    expect(largestError(shape, gradient, points as [number, number][])).toBeLessThanOrEqual(1);
  });

  it('use no filter and no picture: the sheet has no blur filter outside animations, and no url()', () => {
    expect(sheet).not.toMatch(/url\(/);
    expect(sheet.replace(/@keyframes[^{]*\{(?:[^{}]*\{[^}]*\})*[^}]*\}/g, '')).not.toMatch(/(^|[\s;{])filter:\s*blur/);
  });
});
