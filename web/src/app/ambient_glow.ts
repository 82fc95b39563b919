// The shell's violet glow is a large ellipse under a 190 px blur. Drawn by the engine, every change
// anywhere under it (a level meter, a transcript line) re-blurs the whole area again, which costs
// most of a frame when the page is painted without the GPU. So the blur is worked out once here,
// into a picture of the same glow, and the element shows that picture instead of its filter.

export interface GlowShape {
  width: number; // the ellipse, in CSS pixels
  height: number;
  blur: number; // the standard deviation of the blur, as CSS `blur()` takes it
}

/** What the picture spreads past the ellipse on every side: where the blur fades out. */
export const glowSpread = (shape: GlowShape): number => 3 * shape.blur;

export interface GlowCoverage {
  columns: number;
  rows: number;
  /** 0..1 per pixel, row by row; pixel (c, r) covers the CSS square at `step * (c, r)` from the
   *  picture's top left corner, which lies `glowSpread` above and before the ellipse's box. */
  step: number;
  values: Float32Array;
}

// The standard normal's distribution function (Abramowitz and Stegun 7.1.26, error below 1.5e-7).
function normalCdf(x: number): number {
  const z = Math.abs(x) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * z);
  const erf = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))))
    * Math.exp(-z * z);
  return x >= 0 ? (1 + erf) / 2 : (1 - erf) / 2;
}

/** How much of the blurred ellipse covers each pixel of a picture sampled every `step` CSS
 *  pixels. Across each row the ellipse is one span, whose blur has a closed form; down the
 *  columns the rows are blurred with a sampled kernel. */
export function blurredEllipseCoverage(shape: GlowShape, step: number): GlowCoverage {
  const spread = glowSpread(shape);
  const columns = Math.ceil((shape.width + 2 * spread) / step);
  const rows = Math.ceil((shape.height + 2 * spread) / step);
  const a = shape.width / 2;
  const b = shape.height / 2;
  const centreX = spread + a;
  const centreY = spread + b;
  const sigma = shape.blur;

  // The horizontally blurred ellipse, at sample rows finer than `step` so thin rows near the top
  // and bottom count for what they cover.
  const sub = Math.max(1, Math.round(step / 2));
  const lineCount = Math.ceil(shape.height / sub);
  const lines: Float32Array[] = [];
  const lineY: number[] = [];
  for (let i = 0; i < lineCount; ++i) {
    const y = (i + 0.5) * sub - b; // from the centre
    const half = a * Math.sqrt(Math.max(0, 1 - (y * y) / (b * b)));
    const line = new Float32Array(columns);
    for (let c = 0; c < columns; ++c) {
      const x = (c + 0.5) * step - centreX;
      line[c] = normalCdf((x + half) / sigma) - normalCdf((x - half) / sigma);
    }
    lines.push(line);
    lineY.push(centreY + y);
  }

  const values = new Float32Array(columns * rows);
  const norm = sub / (sigma * Math.sqrt(2 * Math.PI));
  for (let r = 0; r < rows; ++r) {
    const y = (r + 0.5) * step;
    for (let i = 0; i < lineCount; ++i) {
      const d = (y - lineY[i]) / sigma;
      if (d > 4 || d < -4) continue;
      const weight = norm * Math.exp(-(d * d) / 2);
      const line = lines[i];
      const offset = r * columns;
      for (let c = 0; c < columns; ++c) values[offset + c] += weight * line[c];
    }
  }
  for (let i = 0; i < values.length; ++i) values[i] = Math.min(1, values[i]);
  return { columns, rows, step, values };
}

export interface GlowPicture {
  url: string; // a PNG data URL
  width: number; // its size in CSS pixels, from `glowSpread` before the ellipse's box
  height: number;
  spread: number; // how far it reaches past the ellipse's box on every side
}

/** The shape and colour of an element drawn as a blurred ellipse (`border-radius: 50%`, a plain
 *  background colour, `filter: blur(Npx)` alone), or null for anything else. */
export function glowOf(style: { width: string; height: string; filter: string; backgroundColor: string }):
  { shape: GlowShape; rgba: [number, number, number, number] } | null {
  const blur = /^blur\(([\d.]+)px\)$/.exec(style.filter.trim());
  const colour = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(style.backgroundColor.trim());
  const width = parseFloat(style.width);
  const height = parseFloat(style.height);
  if (!blur || !colour || !(width > 0) || !(height > 0) || !(Number(blur[1]) > 0)) return null;
  const alpha = colour[4] === undefined ? 1 : Number(colour[4]);
  return {
    shape: { width, height, blur: Number(blur[1]) },
    rgba: [Number(colour[1]), Number(colour[2]), Number(colour[3]), Math.round(alpha * 255)],
  };
}

/** The glow as a picture, or null where the engine has no offscreen canvas (then the element
 *  keeps its filter). */
export async function renderGlow(shape: GlowShape, rgba: [number, number, number, number]): Promise<GlowPicture | null> {
  if (typeof OffscreenCanvas === 'undefined' || typeof FileReader === 'undefined') return null;
  const { columns, rows, step, values } = blurredEllipseCoverage(shape, 8);
  const canvas = new OffscreenCanvas(columns, rows);
  const context = canvas.getContext('2d');
  if (!context) return null;
  const image = context.createImageData(columns, rows);
  for (let i = 0; i < values.length; ++i) {
    image.data.set(rgba.slice(0, 3), i * 4);
    image.data[i * 4 + 3] = Math.round(rgba[3] * values[i]);
  }
  context.putImageData(image, 0, 0);
  const blob = await canvas.convertToBlob({ type: 'image/png' });
  const url = await new Promise<string | null>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.readAsDataURL(blob);
  });
  return url ? { url, width: columns * step, height: rows * step, spread: glowSpread(shape) } : null;
}
