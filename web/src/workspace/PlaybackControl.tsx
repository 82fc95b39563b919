// The playback toggle with its volume slider in a popover that opens on hover or focus and stays
// open while the slider is dragged, even when the pointer wanders off. The popover lives at the end
// of the page, so Tab is routed by hand: toggle → slider → whatever follows the toggle. The slider
// is out of the page's own tab order, or Tab from the page's last control would land in it.
import { useCallback, useEffect, useId, useRef, useState, type CSSProperties } from 'react';
import { LuVolume2, LuVolumeX } from 'react-icons/lu';
import { IconButton, Popover, tabbableIn, Tooltip } from '../kit';
import { MAX_VOLUME_DB, MIN_VOLUME_DB } from '../workspace_settings';
import { formatVolumeDb, NEUTRAL_POSITION, volumeRange } from './volume';

export const VOLUME_CLOSE_DELAY_MS = 140;

export interface PlaybackControlProps {
  playbackOn: boolean;
  playbackPending: boolean;
  disabled: boolean;
  volumeDb: number;
  tooltip: string;
  toggleLabel: string;
  volumeLabel: string;
  onPlaybackChange: (enabled: boolean) => void;
  onVolumeChange: (volumeDb: number) => void;
  testId?: string;
}

export function PlaybackControl({
  playbackOn, playbackPending, disabled, volumeDb, tooltip, toggleLabel, volumeLabel, onPlaybackChange, onVolumeChange, testId,
}: PlaybackControlProps) {
  const [open, setOpen] = useState(false);
  const labelId = useId();
  const flags = useRef({ overTrigger: false, overContent: false, dragging: false });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const disabledRef = useRef(disabled);
  disabledRef.current = disabled;
  const control = useRef<HTMLDivElement | null>(null);
  const slider = useRef<HTMLInputElement | null>(null);

  const cancelClose = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const scheduleClose = useCallback(() => {
    cancelClose();
    if (flags.current.dragging) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      const f = flags.current;
      if (!f.dragging && !f.overTrigger && !f.overContent) setOpen(false);
    }, VOLUME_CLOSE_DELAY_MS);
  }, [cancelClose]);
  const openNow = useCallback(() => {
    cancelClose();
    if (!disabledRef.current) setOpen(true);
  }, [cancelClose]);

  useEffect(() => {
    if (disabled) { cancelClose(); setOpen(false); }
  }, [disabled, cancelClose]);

  useEffect(() => {
    const endDrag = () => {
      if (!flags.current.dragging) return;
      flags.current.dragging = false;
      if (!flags.current.overTrigger && !flags.current.overContent) scheduleClose();
    };
    window.addEventListener('pointerup', endDrag);
    window.addEventListener('pointercancel', endDrag);
    return () => {
      window.removeEventListener('pointerup', endDrag);
      window.removeEventListener('pointercancel', endDrag);
      cancelClose();
    };
  }, [scheduleClose, cancelClose]);

  const toggleKeyDown = (e: React.KeyboardEvent<HTMLElement>) => {
    if (e.key !== 'Tab' || e.shiftKey || !open || !slider.current) return;
    slider.current.focus();
    // A popover not placed yet cannot take focus: Tab then goes on as usual.
    if (document.activeElement === slider.current) e.preventDefault();
  };
  const sliderKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Tab' || !control.current) return;
    const here = control.current;
    const stops = tabbableIn(document.body).filter((el) => !e.currentTarget.closest('.kui-popover-content')?.contains(el));
    const inside = stops.filter((el) => here.contains(el));
    const next = e.shiftKey ? inside[inside.length - 1]
      : stops.find((el) => !here.contains(el) && (here.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0);
    if (!next) return;
    e.preventDefault();
    next.focus();
  };

  const area = (which: 'overTrigger' | 'overContent') => ({
    onMouseEnter: () => { flags.current[which] = true; openNow(); },
    onMouseLeave: () => { flags.current[which] = false; scheduleClose(); },
    onFocus: openNow,
    onBlur: (e: React.FocusEvent<HTMLElement>) => {
      if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
      scheduleClose();
    },
  });

  const range = volumeRange(volumeDb);
  const contentStyle = {
    '--volume-range-start': `${range.start}%`, '--volume-range-end': `${range.end}%`, '--volume-neutral-position': `${NEUTRAL_POSITION}%`,
  } as CSSProperties;

  const trigger = (
    <div ref={control} className="playback-volume-control" data-testid={testId} {...area('overTrigger')} onClick={(e) => e.preventDefault()}
      onKeyDown={toggleKeyDown}>
      <Tooltip content={tooltip} side="top">
        <IconButton className="channel-playback-toggle" size={2} tone={playbackOn ? 'primary' : 'neutral'} v={playbackOn ? 'soft' : 'ghost'}
          aria-label={toggleLabel} aria-pressed={playbackOn} aria-haspopup="dialog" aria-expanded={open} loading={playbackPending}
          disabled={disabled || playbackPending} icon={playbackOn ? <LuVolume2 size={16} /> : <LuVolumeX size={16} />}
          data-testid={testId ? `${testId}-toggle` : undefined} onClick={() => onPlaybackChange(!playbackOn)} />
      </Tooltip>
    </div>
  );

  return (
    <Popover trigger={trigger} open={open && !disabled} disabled={disabled} side="bottom" align="end" sideOffset={5} collisionPadding={10}
      className="playback-volume-popover" w={184} contentStyle={{ minWidth: 184, ...contentStyle }}
      testId={testId ? `${testId}-popover` : undefined} onOpenAutoFocus={(e) => e.preventDefault()}
      onOpenChange={(next) => { if (!next && !flags.current.dragging) { cancelClose(); setOpen(false); } }}
      {...area('overContent')}>
      <div className="playback-volume-row" role="group" aria-labelledby={labelId}>
        <span className="playback-volume-label" id={labelId}>{volumeLabel}</span>
        <div className="playback-volume-slider-shell">
          <span className="playback-volume-neutral" aria-hidden="true" />
          <input ref={slider} type="range" tabIndex={-1} className="playback-volume-slider" dir="ltr" min={MIN_VOLUME_DB} max={MAX_VOLUME_DB} step={1}
            value={volumeDb} aria-labelledby={labelId} aria-valuetext={formatVolumeDb(volumeDb)}
            data-testid={testId ? `${testId}-slider` : undefined}
            onPointerDown={() => { flags.current.dragging = true; cancelClose(); }} onKeyDown={sliderKeyDown}
            onChange={(e) => onVolumeChange(Number(e.target.value))} />
        </div>
        <output className="playback-volume-value" dir="ltr">{formatVolumeDb(volumeDb)}</output>
      </div>
    </Popover>
  );
}
