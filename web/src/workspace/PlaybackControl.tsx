// The playback toggle with its volume slider in a popover that opens on hover or focus and stays
// open while the slider is dragged, even when the pointer wanders off. Tab goes toggle → slider →
// whatever follows the toggle, as the kit orders a popover's panel after its trigger. The toggle
// is pressed while playback is on; the panel is the native popover it invokes, which is how the
// engine tells a screen reader, beside the pressed state, whether the panel is open.
import { useCallback, useEffect, useId, useRef, useState, type CSSProperties } from 'react';
import { LuVolume2, LuVolumeX } from 'react-icons/lu';
import { IconButton, Popover, Tooltip } from '../kit';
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
  const panelId = useId();
  // `dismissed`: closed by Escape, so the focus coming back to the toggle does not open it again;
  // the user opens it (Enter, Space, the pointer) or moves the focus on.
  const flags = useRef({ overTrigger: false, overContent: false, dragging: false, dismissed: false });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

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
  const openNow = () => {
    cancelClose();
    flags.current.dismissed = false;
    if (!disabled) setOpen(true);
  };
  // Escape closes the panel (the kit gives the focus to the toggle); told before it closes.
  const dismiss = () => {
    cancelClose();
    flags.current.dismissed = true;
  };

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

  const area = (which: 'overTrigger' | 'overContent') => ({
    onMouseEnter: () => { flags.current[which] = true; openNow(); },
    onMouseLeave: () => { flags.current[which] = false; scheduleClose(); },
    onFocus: () => { if (!flags.current.dismissed) openNow(); },
    onBlur: (e: React.FocusEvent<HTMLElement>) => {
      if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
      // Back from the panel to the toggle is no leaving; anywhere else ends the dismissal.
      if (!(e.relatedTarget instanceof Node && controlHolds(e.relatedTarget))) flags.current.dismissed = false;
      scheduleClose();
    },
  });
  const root = useRef<HTMLDivElement | null>(null);
  const controlHolds = (node: Node) => !!root.current?.contains(node) || !!document.getElementById(panelId)?.contains(node);

  const shown = open && !disabled;
  const range = volumeRange(volumeDb);
  const contentStyle = {
    '--volume-range-start': `${range.start}%`, '--volume-range-end': `${range.end}%`, '--volume-neutral-position': `${NEUTRAL_POSITION}%`,
  } as CSSProperties;

  const trigger = (
    <div ref={root} className="playback-volume-control" data-testid={testId} {...area('overTrigger')} onClick={(e) => e.preventDefault()}>
      <Tooltip content={tooltip} side="top">
        <IconButton className="channel-playback-toggle" size={2} tone={playbackOn ? 'primary' : 'neutral'} v={playbackOn ? 'soft' : 'ghost'}
          aria-label={toggleLabel} aria-pressed={playbackOn} aria-haspopup="dialog" aria-expanded={shown}
          aria-controls={panelId} popoverTarget={panelId} popoverTargetAction="show" loading={playbackPending}
          disabled={disabled || playbackPending} icon={playbackOn ? <LuVolume2 size={16} /> : <LuVolumeX size={16} />}
          data-testid={testId ? `${testId}-toggle` : undefined} onClick={() => { onPlaybackChange(!playbackOn); openNow(); }} />
      </Tooltip>
    </div>
  );

  return (
    <Popover trigger={trigger} open={shown} disabled={disabled} stateOnTrigger={false} native id={panelId} side="bottom" align="end" sideOffset={5} collisionPadding={10}
      className="playback-volume-popover" w={184} contentStyle={{ minWidth: 184, ...contentStyle }}
      testId={testId ? `${testId}-popover` : undefined} onOpenAutoFocus={(e) => e.preventDefault()} onEscapeKeyDown={dismiss}
      onOpenChange={(next) => { if (!next && !flags.current.dragging) { cancelClose(); setOpen(false); } }}
      {...area('overContent')}>
      <div className="playback-volume-row" role="group" aria-labelledby={labelId}>
        <span className="playback-volume-label" id={labelId}>{volumeLabel}</span>
        <div className="playback-volume-slider-shell">
          <span className="playback-volume-neutral" aria-hidden="true" />
          <input type="range" className="playback-volume-slider" dir="ltr" min={MIN_VOLUME_DB} max={MAX_VOLUME_DB} step={1}
            value={volumeDb} aria-labelledby={labelId} aria-valuetext={formatVolumeDb(volumeDb)}
            data-testid={testId ? `${testId}-slider` : undefined}
            onPointerDown={() => { flags.current.dragging = true; cancelClose(); }}
            onChange={(e) => onVolumeChange(Number(e.target.value))} />
        </div>
        <output className="playback-volume-value" dir="ltr">{formatVolumeDb(volumeDb)}</output>
      </div>
    </Popover>
  );
}
