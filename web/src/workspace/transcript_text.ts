// The transcript as plain text for the clipboard, the time shown on each row, and when a row is
// still being spoken.
import type { TranscriptEntry } from './session_state';

export interface TranscriptExportLabels {
  you: string;
  system: string;
  translation: string;
}

export function buildTranscriptExport(entries: readonly TranscriptEntry[], labels: TranscriptExportLabels): string {
  const blocks: string[] = [];
  for (const entry of entries) {
    const input = entry.inputText.trim();
    const output = entry.outputText.trim();
    if (!input && !output) continue;
    const label = entry.channel === 'microphone' ? labels.you : labels.system;
    const lines = [`${label}: ${input}`];
    if (output) lines.push(`${labels.translation}: ${output}`);
    blocks.push(lines.join('\n'));
  }
  return blocks.join('\n\n');
}

/** Whether `buildTranscriptExport` would give any text: some entry is not blank. */
export const hasExportText = (entries: readonly TranscriptEntry[]): boolean =>
  entries.some((entry) => entry.inputText.trim() !== '' || entry.outputText.trim() !== '');

/** Not final while its transcript runs, or while a translation that has begun runs, for as long
 *  as its session can still complete it. */
export const isPartialEntry = (entry: TranscriptEntry): boolean =>
  !entry.ended && (!entry.inputFinal || (entry.outputText !== '' && !entry.outputFinal));

const timeFormats = new Map<string, Intl.DateTimeFormat>();

export function formatTranscriptTime(time: number, locale: string): string {
  let formatter = timeFormats.get(locale);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    timeFormats.set(locale, formatter);
  }
  return formatter.format(time);
}
