import { useCallback, useLayoutEffect, useState, type CSSProperties, type RefObject } from 'react';
import { computePlacement, intersects, rect, type Align, type Rect, type Side } from './placement';
import { trackFloating } from './tracker';

export interface FloatingOptions {
  triggerRef: RefObject<HTMLElement | null>;
  contentRef: RefObject<HTMLElement | null>;
  open: boolean;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  collisionPadding?: number;
  matchTriggerWidth?: boolean;
  avoidCollisions?: boolean;
}

export const UNMEASURED: CSSProperties = { position: 'fixed', left: -9999, top: -9999, visibility: 'hidden' };

const CLIPPING = /(auto|scroll|hidden|clip)/;

const toRect = (r: DOMRect): Rect => rect(r.left, r.top, r.width, r.height);

/** The viewport narrowed by every clipping ancestor of the trigger. */
export function clippingBoundary(trigger: HTMLElement): Rect {
  const doc = trigger.ownerDocument;
  const win = doc.defaultView ?? window;
  let left = 0, top = 0, right = win.innerWidth, bottom = win.innerHeight;
  for (let el = trigger.parentElement; el && el !== doc.body && el !== doc.documentElement; el = el.parentElement) {
    const style = win.getComputedStyle(el);
    if (!CLIPPING.test(style.overflowX) && !CLIPPING.test(style.overflowY)) continue;
    const r = el.getBoundingClientRect();
    left = Math.max(left, r.left); top = Math.max(top, r.top);
    right = Math.min(right, r.right); bottom = Math.min(bottom, r.bottom);
  }
  return rect(left, top, Math.max(0, right - left), Math.max(0, bottom - top));
}

export function useFloatingPosition({
  triggerRef, contentRef, open, side = 'bottom', align = 'start', sideOffset = 8, collisionPadding = 8,
  matchTriggerWidth = false, avoidCollisions = true,
}: FloatingOptions) {
  const [style, setStyle] = useState<CSSProperties>(UNMEASURED);
  const [placedSide, setPlacedSide] = useState<Side>(side);

  const update = useCallback(() => {
    const trigger = triggerRef.current;
    const content = contentRef.current;
    if (!trigger || !content) return;
    const triggerRect = toRect(trigger.getBoundingClientRect());
    let width = content.offsetWidth;
    let height = content.offsetHeight;
    if (!width && !height) {
      const r = content.getBoundingClientRect();
      width = r.width;
      height = r.height;
    }
    const boundary = clippingBoundary(trigger);
    const rtl = (trigger.ownerDocument.defaultView ?? window).getComputedStyle(trigger).direction === 'rtl';
    const options = { side, align, sideOffset, collisionPadding, matchTriggerWidth, avoidCollisions, rtl };
    let placement = computePlacement(triggerRect, { width, height }, boundary, options);
    // Content given the trigger's width wraps to a new height: measured at that width before it is
    // placed, so that it never shows first where its old height would go.
    if (placement.fixedWidth !== undefined && Math.abs(placement.fixedWidth - width) > 0.5) {
      content.style.width = content.style.minWidth = `${placement.fixedWidth}px`;
      height = content.offsetHeight;
      placement = computePlacement(triggerRect, { width: placement.fixedWidth, height }, boundary, options);
    }
    const focused = content.contains(content.ownerDocument.activeElement);
    const next: CSSProperties = {
      position: 'fixed',
      left: placement.left,
      top: placement.top,
      width: placement.fixedWidth,
      minWidth: placement.fixedWidth,
      maxWidth: placement.maxWidth,
      visibility: intersects(triggerRect, boundary) || focused ? 'visible' : 'hidden',
      transformOrigin: placement.transformOrigin,
    };
    setPlacedSide(placement.side);
    setStyle((prev) => (sameStyle(prev, next) ? prev : next));
  }, [triggerRef, contentRef, side, align, sideOffset, collisionPadding, matchTriggerWidth, avoidCollisions]);

  useLayoutEffect(() => {
    if (!open) {
      setStyle(UNMEASURED);
      return;
    }
    const trigger = triggerRef.current;
    const content = contentRef.current;
    if (!trigger || !content) return;
    update();
    return trackFloating(trigger.ownerDocument, update, [trigger, content]);
  }, [open, update, triggerRef, contentRef]);

  return { style, update, side: placedSide };
}

function sameStyle(a: CSSProperties, b: CSSProperties) {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof CSSProperties>;
  for (const key of keys) if (a[key] !== b[key]) return false;
  return true;
}
