export const TONES = [
  'neutral', 'primary', 'secondary', 'success', 'warning', 'danger', 'info',
  'gray', 'blue', 'cyan', 'green', 'yellow', 'orange', 'red', 'purple',
] as const;
export type Tone = (typeof TONES)[number];

const known = new Set<string>(TONES);

/** A valid tone stays; nothing, "muted" or an unknown word gives the component's fallback. */
export function normalizeTone(tone: string | null | undefined, fallback: Tone = 'neutral'): Tone {
  return tone && known.has(tone) ? (tone as Tone) : fallback;
}
