// What both channels heard, with a copy of it as plain text and a way to clear it.
import { memo, useLayoutEffect, useMemo, useRef } from 'react';
import { LuMessageSquareText, LuTrash2 } from 'react-icons/lu';
import { Badge, CopyIconButton, EmptyState, IconButton, ScrollArea, Stack, Tooltip } from '../kit';
import { useAppI18n } from '../i18n';
import { InfoButton } from './InfoButton';
import type { TranscriptEntry } from './session_state';
import { buildTranscriptExport, formatTranscriptTime, isPartialEntry } from './transcript_text';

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

export const TranscriptPanel = memo(function TranscriptPanel({ entries, onClear }: { entries: TranscriptEntry[]; onClear: () => void }) {
  const { app, locale } = useAppI18n();
  const copy = app.transcript;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const exportText = useMemo(
    () => buildTranscriptExport(entries, { you: copy.exportYou, system: copy.exportSystem, translation: copy.exportTranslation }),
    [entries, copy],
  );

  // Every change of the list brings the newest line into view, even when the user had scrolled up.
  useLayoutEffect(() => {
    const viewport = scrollRef.current?.querySelector<HTMLElement>('.kui-scroll-area-viewport');
    if (!viewport || !entries.length) return;
    if (typeof viewport.scrollTo === 'function') viewport.scrollTo({ top: viewport.scrollHeight, behavior: 'smooth' });
    else viewport.scrollTop = viewport.scrollHeight;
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
            disabled={exportText === ''} testId="transcript-copy" />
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
                {entries.map((entry) => <TranscriptRow key={entry.id} entry={entry} locale={locale} />)}
              </Stack>
            )}
        </ScrollArea>
      </div>
    </section>
  );
});
