import {
  cloneElement, isValidElement, useEffect, useId, useMemo, useRef, useState, type FocusEvent, type MouseEvent,
  type ReactElement, type ReactNode, type Ref,
} from 'react';
import { cx } from './class_names';
import { nodeText } from './node_text';
import { useControllableState } from './hooks/controllable';
import { usePresence } from './hooks/presence';
import { useFloatingPosition } from './floating/useFloatingPosition';
import type { Align, Side } from './floating/placement';
import { layerZIndex } from './overlay/layers';
import { Portal, useLayerIndex, useOverlay } from './overlay/OverlayProvider';
import { mergeRefs } from './slot';

export const TOOLTIP_PRESENCE_MS = 140;

export interface TooltipProps {
  content: ReactNode;
  children: ReactNode;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  avoidCollisions?: boolean;
  collisionPadding?: number;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  delayDuration?: number;
  closeDelay?: number;
  className?: string;
  testId?: string;
}

type Handlers = {
  ref?: Ref<HTMLElement>; className?: string; 'aria-describedby'?: string; 'aria-label'?: string; 'data-testid'?: string;
  onMouseEnter?: (e: MouseEvent) => void; onMouseLeave?: (e: MouseEvent) => void;
  onFocus?: (e: FocusEvent) => void; onBlur?: (e: FocusEvent) => void;
};

const matchesFocusVisible = (el: Element) => {
  try { return el.matches(':focus-visible'); } catch { return false; }
};

export function Tooltip({
  content, children, side = 'top', align = 'center', sideOffset = 8, avoidCollisions = true, collisionPadding = 8,
  open: openProp, defaultOpen = false, onOpenChange, delayDuration = 300, closeDelay = 120, className, testId,
}: TooltipProps) {
  const overlay = useOverlay();
  const [open, setOpen] = useControllableState({ value: openProp, defaultValue: defaultOpen, onChange: onOpenChange });
  const { present, state } = usePresence(open, TOOLTIP_PRESENCE_MS);
  const index = useLayerIndex(present);
  const id = useId();
  const triggerRef = useRef<HTMLElement | null>(null);
  const [contentEl, setContentEl] = useState<HTMLDivElement | null>(null);
  const holder = useMemo(() => ({ current: null as HTMLElement | null }), []);
  holder.current = contentEl;
  const floating = useFloatingPosition({
    triggerRef, contentRef: holder, open: present && !!contentEl, side, align, sideOffset, collisionPadding, avoidCollisions,
  });

  const openTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const clearTimers = () => { clearTimeout(openTimer.current); clearTimeout(closeTimer.current); };
  useEffect(() => clearTimers, []);

  const later = (timer: typeof openTimer, delay: number, next: boolean) => {
    if (delay <= 0) { setOpen(next); return; }
    timer.current = setTimeout(() => setOpen(next), delay);
  };
  const scheduleOpen = () => { clearTimers(); later(openTimer, delayDuration, true); };
  const scheduleClose = () => { clearTimers(); later(closeTimer, closeDelay, false); };

  const own = isValidElement<Handlers>(children) ? children.props : null;
  const handlers = {
    onMouseEnter: (e: MouseEvent) => { own?.onMouseEnter?.(e); scheduleOpen(); },
    onMouseLeave: (e: MouseEvent) => { own?.onMouseLeave?.(e); scheduleClose(); },
    onFocus: (e: FocusEvent) => {
      own?.onFocus?.(e);
      if (!matchesFocusVisible(e.currentTarget)) return;
      clearTimers();
      setOpen(true);
    },
    onBlur: (e: FocusEvent) => { own?.onBlur?.(e); scheduleClose(); },
  };
  // The trigger is described by a hidden copy that lives as long as the trigger does, so a screen
  // reader has the text on focus whether or not the tooltip shows; a tooltip that only repeats the
  // trigger's name describes nothing.
  const text = nodeText(content).trim();
  const describes = text !== '' && text !== own?.['aria-label']?.trim();
  const describedBy = describes ? id : undefined;

  const trigger = own
    ? cloneElement(children as ReactElement<Handlers>, {
      ...handlers,
      ref: mergeRefs(triggerRef, own.ref),
      className: cx(own.className, 'kui-tooltip-trigger'),
      'data-testid': testId ?? own['data-testid'],
      'aria-describedby': cx(own['aria-describedby'], describedBy),
    })
    : (
      <span ref={triggerRef as Ref<HTMLSpanElement>} className="kui-tooltip-trigger" data-testid={testId}
        aria-describedby={describedBy} {...handlers}>
        {children}
      </span>
    );

  return (
    <>
      {trigger}
      {describes && <span id={id} hidden>{content}</span>}
      {present && (
        <Portal>
          {/* Shown for the eye; the copy above is what assistive technology reads. */}
          <div ref={setContentEl} role="tooltip" aria-hidden={describes ? true : undefined}
            className={cx('kui-tooltip-content', className)}
            data-state={state} data-side={floating.side} data-layer="dropdown" data-kui-layer-index={index}
            data-testid={testId ? `${testId}-content` : undefined}
            style={{ ...floating.style, zIndex: layerZIndex('dropdown', index, overlay.zIndex) }}
            onMouseEnter={() => clearTimeout(closeTimer.current)} onMouseLeave={scheduleClose}>
            {content}
          </div>
        </Portal>
      )}
    </>
  );
}
