// How a playback volume reads and where it sits on the slider's track (-24 to +12 dB).
import { MAX_VOLUME_DB, MIN_VOLUME_DB } from '../workspace_settings';

export function formatVolumeDb(value: number): string {
  return `${value > 0 ? '+' : ''}${value} dB`;
}

/** Percent of the track at which `value` sits; 0 dB lies at two thirds. */
export const volumePosition = (value: number): number => ((value - MIN_VOLUME_DB) / (MAX_VOLUME_DB - MIN_VOLUME_DB)) * 100;

export const NEUTRAL_POSITION = volumePosition(0);

/** The highlighted part of the track runs between 0 dB and the value. */
export function volumeRange(value: number): { start: number; end: number } {
  const at = volumePosition(value);
  return { start: Math.min(at, NEUTRAL_POSITION), end: Math.max(at, NEUTRAL_POSITION) };
}
