export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Align = 'start' | 'center' | 'end';

export interface Rect { top: number; left: number; right: number; bottom: number; width: number; height: number }

export interface PlacementOptions {
  side: Side;
  align: Align;
  sideOffset: number;
  collisionPadding: number;
  matchTriggerWidth: boolean;
  avoidCollisions: boolean;
  rtl: boolean;
}

export interface Placement {
  side: Side;
  left: number;
  top: number;
  width: number;
  /** Set when the content takes the trigger's width: the width it is given, whatever its content. */
  fixedWidth?: number;
  maxWidth?: number;
  transformOrigin: string;
}

export const rect = (left: number, top: number, width: number, height: number): Rect =>
  ({ left, top, width, height, right: left + width, bottom: top + height });

/** Flip once, place, align on the cross axis (start and end mirrored in rtl), then clamp. */
export function computePlacement(trigger: Rect, size: { width: number; height: number }, boundary: Rect, o: PlacementOptions): Placement {
  const pad = o.collisionPadding;
  const maxWidth = o.avoidCollisions ? Math.max(0, boundary.width - 2 * pad) : undefined;
  // A list under its field is exactly as wide as the field: long entries wrap inside it.
  const width = o.matchTriggerWidth ? Math.min(trigger.width, maxWidth ?? Infinity) : size.width;
  const height = size.height;
  const offset = o.sideOffset;

  let side = o.side;
  if (o.avoidCollisions) {
    if (side === 'bottom' && trigger.bottom + height + offset > boundary.bottom - pad) side = 'top';
    else if (side === 'top' && trigger.top - height - offset < boundary.top + pad) side = 'bottom';
    else if (side === 'right' && trigger.right + width + offset > boundary.right - pad) side = 'left';
    else if (side === 'left' && trigger.left - width - offset < boundary.left + pad) side = 'right';
  }

  let left = 0;
  let top = 0;
  if (side === 'bottom') top = trigger.bottom + offset;
  else if (side === 'top') top = trigger.top - height - offset;
  else if (side === 'right') { left = trigger.right + offset; top = trigger.top; }
  else { left = trigger.left - width - offset; top = trigger.top; }

  if (side === 'top' || side === 'bottom') {
    if (o.align === 'center') left = trigger.left + (trigger.width - width) / 2;
    else if ((o.align === 'end') !== o.rtl) left = trigger.right - width;
    else left = trigger.left;
  } else if (o.align === 'center') top = trigger.top + (trigger.height - height) / 2;
  else if (o.align === 'end') top = trigger.bottom - height;

  if (o.avoidCollisions) {
    const minLeft = boundary.left + pad;
    const minTop = boundary.top + pad;
    left = Math.min(Math.max(left, minLeft), Math.max(minLeft, boundary.right - width - pad));
    top = Math.min(Math.max(top, minTop), Math.max(minTop, boundary.bottom - height - pad));
  }

  return {
    side, left, top, width,
    fixedWidth: o.matchTriggerWidth ? width : undefined,
    maxWidth,
    transformOrigin: transformOrigin(side, o.align, o.rtl),
  };
}

function transformOrigin(side: Side, align: Align, rtl: boolean): string {
  const h = align === 'center' ? 'center' : (align === 'start') !== rtl ? 'left' : 'right';
  const v = align === 'start' ? 'top' : align === 'end' ? 'bottom' : 'center';
  if (side === 'bottom') return `${h} top`;
  if (side === 'top') return `${h} bottom`;
  if (side === 'right') return `left ${v}`;
  return `right ${v}`;
}

export const intersects = (a: Rect, b: Rect) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
