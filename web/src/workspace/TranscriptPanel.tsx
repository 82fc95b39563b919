// What both channels heard, with a copy of it as plain text and a way to clear it.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { LuMessageSquareText, LuTrash2 } from 'react-icons/lu';
import { Badge, CopyIconButton, EmptyState, IconButton, prefersReducedMotion, ScrollArea, Stack, Tooltip } from '../kit';
import { useAppI18n } from '../i18n';
import { InfoButton } from './InfoButton';
import type { TranscriptEntry } from './session_state';
import { buildTranscriptExport, formatTranscriptTime, hasExportText, isPartialEntry } from './transcript_text';

export const TranscriptRow = memo(function TranscriptRow({ entry, locale }: { entry: TranscriptEntry; locale: string }) {
  const { app } = useAppI18n();
  const partial = isPartialEntry(entry);
  const mic = entry.channel === 'microphone';
  return (
    <article className={`transcript-row${partial ? ' is-partial' : ''}`} data-testid="transcript-row">
      <div className="transcript-meta">
        <Badge size={1} tone={mic ? 'primary' : 'neutral'}>{mic ? app.transcript.you : app.transcript.system}</Badge>
        <span className="transcript-time">{formatTranscriptTime(entry.createdAt, locale)}</span>
        {partial && <span className="live-word">{app.transcript.live}</span>}
      </div>
      {entry.inputText !== '' && <p className="transcript-original">{entry.inputText}</p>}
      {entry.outputText !== '' && <p className="transcript-translation">{entry.outputText}</p>}
    </article>
  );
});

// The rows go in runs of CHUNK. A run whose rows are all final, and that is not the last, no
// longer changes: far out of view it keeps only its height, so a long transcript costs a language
// switch or a new row what the rows near the view cost.
const CHUNK = 25;

function sameRows(a: readonly TranscriptEntry[], b: readonly TranscriptEntry[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}

interface ChunkProps { entries: readonly TranscriptEntry[]; locale: string; settled: boolean }

const TranscriptChunk = memo(function TranscriptChunk({ entries, locale, settled }: ChunkProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [near, setNear] = useState(true);
  const height = useRef(0);
  useEffect(() => {
    const element = ref.current;
    if (!element || !settled || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(([change]) => {
      if (!change.isIntersecting) height.current = element.getBoundingClientRect().height;
      setNear(change.isIntersecting);
    }, { root: element.closest('.kui-scroll-area-viewport'), rootMargin: '800px 0px' });
    observer.observe(element);
    return () => { observer.disconnect(); setNear(true); };
  }, [settled]);
  if (!near && settled) return <div ref={ref} className="transcript-chunk" style={{ height: height.current }} aria-hidden="true" />;
  return (
    <div ref={ref} className="transcript-chunk">
      {entries.map((entry) => <TranscriptRow key={entry.id} entry={entry} locale={locale} />)}
    </div>
  );
}, (a, b) => a.locale === b.locale && a.settled === b.settled && sameRows(a.entries, b.entries));

function TranscriptRows({ entries, locale }: { entries: readonly TranscriptEntry[]; locale: string }) {
  const chunks = [];
  for (let start = 0; start < entries.length; start += CHUNK) {
    const rows = entries.slice(start, start + CHUNK);
    const settled = start + CHUNK < entries.length && !rows.some(isPartialEntry);
    chunks.push(<TranscriptChunk key={start} entries={rows} locale={locale} settled={settled} />);
  }
  return <>{chunks}</>;
}

// Without compositing each frame of a glide redraws the whole list, several times a second while a
// session is live: there the list jumps to its newest line.
function followBehavior(): ScrollBehavior {
  return document.documentElement.dataset.compositing === 'software' || prefersReducedMotion() ? 'auto' : 'smooth';
}

export const TranscriptPanel = memo(function TranscriptPanel({ entries, onClear }: { entries: TranscriptEntry[]; onClear: () => void }) {
  const { app, locale } = useAppI18n();
  const copy = app.transcript;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  // Built when the user copies, not at every new word.
  const exportText = useCallback(
    () => buildTranscriptExport(entries, { you: copy.exportYou, system: copy.exportSystem, translation: copy.exportTranslation }),
    [entries, copy],
  );
  const exportable = useMemo(() => hasExportText(entries), [entries]);

  // Every change of the list brings the newest line into view, even when the user had scrolled up.
  // At the next frame, before it is drawn: reading the height at the commit would lay the page out
  // once more for every word, and changes within one frame scroll once.
  useEffect(() => {
    const viewport = scrollRef.current?.querySelector<HTMLElement>('.kui-scroll-area-viewport');
    if (!viewport || !entries.length) return;
    const frame = requestAnimationFrame(() => {
      if (typeof viewport.scrollTo === 'function') viewport.scrollTo({ top: viewport.scrollHeight, behavior: followBehavior() });
      else viewport.scrollTop = viewport.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [entries]);

  return (
    <section className="transcript-panel" aria-labelledby="transcript-title" data-testid="transcript-panel">
      <div className="transcript-toolbar">
        <LuMessageSquareText size={16} aria-hidden="true" />
        <span id="transcript-title" className="transcript-title">{copy.title}</span>
        <InfoButton label={copy.about} content={copy.help} />
        <Badge tone="neutral" size={1} testId="transcript-count">{entries.length}</Badge>
        <span className="toolbar-spacer" />
        <Tooltip content={copy.copy}>
          <CopyIconButton v="ghost" size={2} text={exportText} label={copy.copy} successMessage={copy.copied}
            disabled={!exportable} testId="transcript-copy" />
        </Tooltip>
        <Tooltip content={copy.clear}>
          <IconButton v="ghost" tone="neutral" size={2} aria-label={copy.clear} icon={<LuTrash2 size={15} />}
            disabled={!entries.length} onClick={onClear} testId="transcript-clear" />
        </Tooltip>
      </div>
      <div className="transcript-scroll-holder" ref={scrollRef}>
        <ScrollArea className="transcript-scroll" scrollbars="vertical" highlights highlightH={30} highlightColor="#070707"
          testId="transcript-scroll">
          {entries.length === 0
            ? <EmptyState className="transcript-empty" v="ghost" compact icon={<LuMessageSquareText size={18} />} title={copy.empty} />
            : (
              <Stack g={1} className="transcript-list" aria-live="polite" data-testid="transcript-list">
                <TranscriptRows entries={entries} locale={locale} />
              </Stack>
            )}
        </ScrollArea>
      </div>
    </section>
  );
});
