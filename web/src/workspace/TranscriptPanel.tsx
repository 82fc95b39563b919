// What both channels heard, with a copy of it as plain text and a way to clear it.
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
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

/** The scrolling element the runs of rows measure their distance from. */
const ViewportContext = createContext<HTMLElement | null>(null);

const TranscriptChunk = memo(function TranscriptChunk({ entries, locale, settled }: ChunkProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const viewport = useContext(ViewportContext);
  const [near, setNear] = useState(true);
  const height = useRef(0);
  useEffect(() => {
    const element = ref.current;
    if (!element || !viewport || !settled || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((changes) => {
      // One delivery may hold the run going out and coming back: the newest change holds.
      const change = changes[changes.length - 1];
      if (!change.isIntersecting) height.current = element.getBoundingClientRect().height;
      setNear(change.isIntersecting);
    }, { root: viewport, rootMargin: '800px 0px' });
    observer.observe(element);
    return () => { observer.disconnect(); setNear(true); };
  }, [settled, viewport]);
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

/** Within this many px of the end the view counts as at the end (zoom leaves fractions). */
const END_SLACK = 2;

/**
 * Keeps the end of `viewport` in view while the user has not scrolled away from it: a scroll that
 * moves the view back (wheel, keys, scroll bar) stops the following, reaching the end resumes it.
 * The view's own scrolls only ever move it forward, so they never stop it. Answers a function that
 * brings the end into view at once if following; the list growing does the same, so the view ends
 * at the newest line however the changes and frames interleave. An emptied list starts following
 * again: with nothing to scroll, no scroll says the view is back at the end.
 */
function useFollowEnd(viewport: HTMLElement | null, list: HTMLElement | null) {
  const following = useRef(true);

  // Called after a change is in the page and before it is drawn, so the change and the scroll are
  // drawn together: a scroll at the next frame would draw (and, without compositing, copy to the
  // window) every change twice. The screen takes changes a few times a second, so the layout read
  // here is the one the frame needs anyway.
  const follow = useCallback((empty = false) => {
    if (empty) following.current = true;
    if (!viewport || !following.current) return;
    const distance = viewport.scrollHeight - viewport.clientHeight - viewport.scrollTop;
    // A glide over more than a screen of rows shows nothing but costs frames: jump.
    const behavior = distance > viewport.clientHeight ? 'auto' : followBehavior();
    if (typeof viewport.scrollTo === 'function') viewport.scrollTo({ top: viewport.scrollHeight, behavior });
    else viewport.scrollTop = viewport.scrollHeight;
  }, [viewport]);

  useEffect(() => {
    if (!viewport) return;
    let lastTop = viewport.scrollTop;
    const onScroll = () => {
      const top = viewport.scrollTop;
      if (viewport.scrollHeight - viewport.clientHeight - top <= END_SLACK) following.current = true;
      else if (top < lastTop - END_SLACK / 2) following.current = false;
      lastTop = top;
    };
    viewport.addEventListener('scroll', onScroll, { passive: true });
    return () => viewport.removeEventListener('scroll', onScroll);
  }, [viewport]);

  // Rows that grow after their change (a word wraps, a run far out of view lays out again) and a
  // viewport that shrinks move the end away without a change of the list. The observer reports
  // after layout and before the frame is drawn.
  useEffect(() => {
    if (!viewport || !list || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => follow());
    observer.observe(list);
    observer.observe(viewport);
    return () => observer.disconnect();
  }, [viewport, list, follow]);

  return follow;
}

interface ToolbarProps { count: number; exportable: boolean; exportText: () => string; onClear: () => void }

// Its own part, so that a new word, which changes none of its props, does not draw it again.
const TranscriptToolbar = memo(function TranscriptToolbar({ count, exportable, exportText, onClear }: ToolbarProps) {
  const { app } = useAppI18n();
  const copy = app.transcript;
  return (
    <div className="transcript-toolbar">
      <LuMessageSquareText size={16} aria-hidden="true" />
      <span id="transcript-title" className="transcript-title">{copy.title}</span>
      <InfoButton label={copy.about} content={copy.help} />
      <Badge tone="neutral" size={1} testId="transcript-count">{count}</Badge>
      <span className="toolbar-spacer" />
      <Tooltip content={copy.copy}>
        <CopyIconButton v="ghost" size={2} text={exportText} label={copy.copy} successMessage={copy.copied}
          disabled={!exportable} testId="transcript-copy" />
      </Tooltip>
      <Tooltip content={copy.clear}>
        <IconButton v="ghost" tone="neutral" size={2} aria-label={copy.clear} icon={<LuTrash2 size={15} />}
          disabled={!count} onClick={onClear} testId="transcript-clear" />
      </Tooltip>
    </div>
  );
});

export const TranscriptPanel = memo(function TranscriptPanel({ entries, onClear }: { entries: TranscriptEntry[]; onClear: () => void }) {
  const { app, locale } = useAppI18n();
  const copy = app.transcript;
  // Built when the user copies, not at every new word, from the entries shown then.
  const shown = useRef(entries);
  useLayoutEffect(() => { shown.current = entries; }, [entries]);
  const exportText = useCallback(
    () => buildTranscriptExport(shown.current, { you: copy.exportYou, system: copy.exportSystem, translation: copy.exportTranslation }),
    [copy],
  );
  const exportable = useMemo(() => hasExportText(entries), [entries]);

  const [viewport, setViewport] = useState<HTMLDivElement | null>(null);
  const [list, setList] = useState<HTMLElement | null>(null);
  const follow = useFollowEnd(viewport, list);
  // Every change of the list brings the newest line into view, unless the user has scrolled away.
  useLayoutEffect(() => follow(!entries.length), [entries, follow]);

  return (
    <section className="transcript-panel" aria-labelledby="transcript-title" data-testid="transcript-panel">
      <TranscriptToolbar count={entries.length} exportable={exportable} exportText={exportText} onClear={onClear} />
      <div className="transcript-scroll-holder">
        {/* A tab stop, so the keyboard scrolls it as the wheel does. */}
        <ScrollArea ref={setViewport} className="transcript-scroll" scrollbars="vertical" highlights highlightH={30} highlightColor="#070707"
          tabIndex={0} role="group" aria-labelledby="transcript-title" testId="transcript-scroll">
          {entries.length === 0
            ? <EmptyState className="transcript-empty" v="ghost" compact icon={<LuMessageSquareText size={18} />} title={copy.empty} />
            : (
              <Stack ref={setList} g={1} className="transcript-list" aria-live="polite" data-testid="transcript-list">
                <ViewportContext.Provider value={viewport}>
                  <TranscriptRows entries={entries} locale={locale} />
                </ViewportContext.Provider>
              </Stack>
            )}
        </ScrollArea>
      </div>
    </section>
  );
});
