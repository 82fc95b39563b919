// Just enough colour maths for the two computed tokens: parse, composite over the background,
// and relative luminance. Anything it cannot read is reported as null so callers keep the input.

export interface Rgba { r: number; g: number; b: number; a: number }

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const channel = (v: number) => clamp(Math.round(v), 0, 255);

function parseHex(hex: string): Rgba | null {
  if (!/^[0-9a-f]+$/i.test(hex)) return null;
  if (hex.length === 3) {
    const [r, g, b] = [...hex].map((c) => parseInt(c + c, 16));
    return { r, g, b, a: 1 };
  }
  if (hex.length === 6) {
    return { r: parseInt(hex.slice(0, 2), 16), g: parseInt(hex.slice(2, 4), 16), b: parseInt(hex.slice(4, 6), 16), a: 1 };
  }
  return null;
}

function parseNumber(text: string, percentScale: number): number | null {
  const match = /^(-?\d*\.?\d+)(%?)$/.exec(text.trim());
  if (!match) return null;
  const value = Number(match[1]);
  return match[2] ? (value / 100) * percentScale : value;
}

function parseRgbFunction(text: string): Rgba | null {
  const match = /^rgba?\(\s*([^)]*)\)$/i.exec(text);
  if (!match) return null;
  const body = match[1].trim();
  let parts: string[];
  let alphaText: string | undefined;
  if (body.includes(',')) {
    parts = body.split(',').map((p) => p.trim());
    if (parts.length === 4) alphaText = parts.pop();
  } else {
    const [channels, alpha] = body.split('/');
    parts = channels.trim().split(/\s+/);
    alphaText = alpha?.trim();
  }
  if (parts.length !== 3) return null;
  const rgb = parts.map((p) => parseNumber(p, 255));
  if (rgb.some((v) => v === null)) return null;
  const a = alphaText === undefined ? 1 : parseNumber(alphaText, 1);
  if (a === null) return null;
  const [r, g, b] = rgb as number[];
  return { r: channel(r), g: channel(g), b: channel(b), a: clamp(a, 0, 1) };
}

export function parseColor(input: string): Rgba | null {
  const text = input.trim().toLowerCase();
  if (text === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  if (text.startsWith('#')) return parseHex(text.slice(1));
  return parseRgbFunction(text);
}

export function composite(fg: Rgba, bg: Rgba): Rgba {
  if (fg.a <= 0) return bg;
  if (fg.a >= 1) return fg;
  const mix = (f: number, b: number) => channel(f * fg.a + b * (1 - fg.a));
  return { r: mix(fg.r, bg.r), g: mix(fg.g, bg.g), b: mix(fg.b, bg.b), a: 1 };
}

export function relativeLuminance({ r, g, b }: Rgba): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export const formatRgb = ({ r, g, b }: Rgba) => `rgb(${r} ${g} ${b})`;

/** `fg` laid over `bg` as an opaque colour, or `fg` unchanged when either does not parse. */
export function compositeText(fg: string, bg: string): string {
  const top = parseColor(fg);
  const bottom = parseColor(bg);
  if (!top || !bottom) return fg;
  return formatRgb(composite(top, bottom));
}
