import { describe, expect, it } from 'vitest';
import { APP_COPY_EN, type AppCopy } from '../i18n/app_en';
import { APP_COPY_RU } from '../i18n/app_ru';
import type { TranscriptEntry } from './session_state';
import { buildTranscriptExport, formatTranscriptTime, isPartialEntry } from './transcript_text';

const entry = (channel: 'microphone' | 'system', inputText: string, outputText = '', extra: Partial<TranscriptEntry> = {}): TranscriptEntry => ({
  id: `${channel}:${inputText}`, channel, segmentId: inputText, inputText, outputText, inputFinal: true, outputFinal: true, ended: false, createdAt: 0, ...extra,
});
const labels = (copy: AppCopy['transcript']) => ({ you: copy.exportYou, system: copy.exportSystem, translation: copy.exportTranslation });
const EN = labels(APP_COPY_EN.transcript);

describe('buildTranscriptExport', () => {
  it.each<[string, TranscriptEntry[], string]>([
    ['two blocks, four lines, trimmed, no trailing line feed',
      [entry('microphone', '  Hello there  '), entry('system', 'Good morning', ' Доброе утро ')],
      'You: Hello there\n\nSystem: Good morning\nTranslation: Доброе утро'],
    ['blank entries are skipped', [entry('microphone', '   ', ' \n'), entry('system', 'Yes')], 'System: Yes'],
    ['only a translation still gets its label line', [entry('microphone', '', 'Bonjour')], 'You: \nTranslation: Bonjour'],
    ['nothing to export', [entry('microphone', ' ')], ''],
  ])('%s', (_, entries, text) => {
    expect(buildTranscriptExport(entries, EN)).toBe(text);
  });

  it('uses the labels of the interface language', () => {
    const text = buildTranscriptExport([entry('microphone', 'a', 'b'), entry('system', 'c')], labels(APP_COPY_RU.transcript));
    expect(text).toBe(`${APP_COPY_RU.transcript.exportYou}: a\n${APP_COPY_RU.transcript.exportTranslation}: b\n\n${APP_COPY_RU.transcript.exportSystem}: c`);
  });
});

describe('a row is partial', () => {
  it.each([
    [false, '', false, true],
    [true, '', false, false],
    [true, 'hola', false, true],
    [false, 'hola', true, true],
    [true, 'hola', true, false],
  ])('transcript final %s, translation "%s" final %s: %s', (inputFinal, outputText, outputFinal, partial) => {
    expect(isPartialEntry(entry('microphone', 'x', outputText, { inputFinal, outputFinal }))).toBe(partial);
  });
});

describe('formatTranscriptTime', () => {
  const noon = Date.UTC(2026, 0, 5, 15, 4, 9);
  it('follows the locale: English with a day period, Russian on a 24-hour clock, two-digit parts', () => {
    const partsOf = (locale: string) => new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' })
      .formatToParts(noon).map((p) => p.type);
    expect(partsOf('en')).toContain('dayPeriod');
    expect(partsOf('ru')).not.toContain('dayPeriod');
    expect(formatTranscriptTime(noon, 'ru')).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(formatTranscriptTime(noon, 'en')).toMatch(/^\d\d:\d\d:\d\d\s?\S+$/);
  });
});
