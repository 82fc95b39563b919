import { describe, expect, it } from 'vitest';
import { blurredEllipseCoverage, glowOf, glowSpread, type GlowShape } from './ambient_glow';

// The blurred ellipse at one point, by brute force: the ellipse sampled on a fine grid, each
// sample weighted by the two-dimensional Gaussian.
function bruteForce(shape: GlowShape, x: number, y: number): number {
  const a = shape.width / 2;
  const b = shape.height / 2;
  const s = shape.blur;
  let sum = 0;
  for (let u = -a; u <= a; u += 0.5) {
    for (let v = -b; v <= b; v += 0.5) {
      if ((u * u) / (a * a) + (v * v) / (b * b) > 1) continue;
      const d2 = (x - u) ** 2 + (y - v) ** 2;
      sum += Math.exp(-d2 / (2 * s * s)) * 0.25;
    }
  }
  return sum / (2 * Math.PI * s * s);
}

describe('the pre-blurred glow', () => {
  const shape: GlowShape = { width: 80, height: 60, blur: 10 };
  const step = 2;
  const glow = blurredEllipseCoverage(shape, step);
  const at = (c: number, r: number) => glow.values[r * glow.columns + c];

  it('matches the blur worked out by brute force, inside, at the edge and outside', () => {
    const spread = glowSpread(shape);
    for (const [c, r] of [[Math.floor(glow.columns / 2), Math.floor(glow.rows / 2)], [15, 30], [30, 15], [5, 5], [40, 22], [20, 40]]) {
      const x = (c + 0.5) * step - spread - shape.width / 2;
      const y = (r + 0.5) * step - spread - shape.height / 2;
      expect(at(c, r)).toBeCloseTo(bruteForce(shape, x, y), 2);
    }
  });

  it('keeps the glow whole: its total equals the ellipse, and it has faded out at the picture edges', () => {
    const total = glow.values.reduce((sum, v) => sum + v, 0) * step * step;
    expect(total / (Math.PI * 40 * 30)).toBeCloseTo(1, 2);
    for (let c = 0; c < glow.columns; ++c) expect(Math.max(at(c, 0), at(c, glow.rows - 1))).toBeLessThan(0.005);
    for (let r = 0; r < glow.rows; ++r) expect(Math.max(at(0, r), at(glow.columns - 1, r))).toBeLessThan(0.005);
  });

  it('takes its shape and colour from the element, and only from a plain blurred colour', () => {
    expect(glowOf({ width: '1120px', height: '920px', filter: 'blur(190px)', backgroundColor: 'rgba(124, 58, 237, 0.13)' }))
      .toEqual({ shape: { width: 1120, height: 920, blur: 190 }, rgba: [124, 58, 237, 33] });
    expect(glowOf({ width: '10px', height: '10px', filter: 'blur(4px)', backgroundColor: 'rgb(1, 2, 3)' })?.rgba).toEqual([1, 2, 3, 255]);
    for (const filter of ['none', 'blur(4px) saturate(1.1)', 'blur(0px)', 'blur(2em)']) {
      expect(glowOf({ width: '10px', height: '10px', filter, backgroundColor: 'rgb(1, 2, 3)' })).toBeNull();
    }
    expect(glowOf({ width: 'auto', height: '10px', filter: 'blur(4px)', backgroundColor: 'rgb(1, 2, 3)' })).toBeNull();
  });
});
