import {
  Children, cloneElement, isValidElement, useEffect, useEffectEvent, useId, useLayoutEffect, useMemo, useRef, useState,
  type CSSProperties, type HTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactElement, type ReactNode, type Ref, type RefObject,
} from 'react';
import { cx } from './class_names';
import { autoFocusEvent, focusableIn, isTabKey, portalTabTarget, tabbableIn, type AutoFocusEvent } from './focus_trap';
import { useDisclosure } from './hooks/controllable';
import { usePresence } from './hooks/presence';
import { useFloatingPosition } from './floating/useFloatingPosition';
import type { Align, Side } from './floating/placement';
import { layerZIndex } from './overlay/layers';
import { Portal, useLayerIndex, useOverlay } from './overlay/OverlayProvider';
import { mergeRefs } from './slot';
import { resolveSystemProps, type SystemProps } from './system_props';
import { useTheme } from './ThemeProvider';

export const POPOVER_PRESENCE_MS = 180;

export interface PopoverProps extends SystemProps, Omit<HTMLAttributes<HTMLDivElement>, 'color' | 'style' | 'children'> {
  trigger: ReactNode;
  children?: ReactNode;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  collisionPadding?: number;
  matchTriggerWidth?: boolean;
  layoutMotion?: boolean;
  disabled?: boolean;
  /** False when the trigger is an area around the control that says itself whether the panel is
   *  open (`aria-expanded`, and `aria-controls` naming the panel's `id`). */
  stateOnTrigger?: boolean;
  /** Closes once the focus moves on past the trigger and the panel, as a native select's list does. */
  closeOnFocusOut?: boolean;
  /** The panel is a native manual popover that stays in the page while closed, so that a trigger
   *  naming it (`popoverTarget`) tells assistive technology whether it is open: WebKitGTK exposes
   *  a toggle button's expanded state only for a popover it invokes. */
  native?: boolean;
  className?: string;
  contentStyle?: CSSProperties;
  contentRef?: Ref<HTMLDivElement>;
  style?: CSSProperties;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
  /** Told of the Escape that is about to close the panel. */
  onEscapeKeyDown?: (event: globalThis.KeyboardEvent) => void;
  onInteractOutside?: (event: PointerEvent) => void;
  testId?: string;
}

type TriggerProps = {
  ref?: Ref<HTMLElement>; className?: string; onClick?: (e: MouseEvent) => void; 'data-testid'?: string;
};

export function Popover(props: PopoverProps) {
  const {
    trigger, children, open: openProp, defaultOpen, onOpenChange, side = 'bottom', align = 'start', sideOffset = 8,
    collisionPadding = 8, matchTriggerWidth = false, layoutMotion = false, disabled = false, stateOnTrigger = true, closeOnFocusOut = false, native = false, className, contentStyle,
    contentRef, style, onOpenAutoFocus, onEscapeKeyDown, onInteractOutside, testId, ...other
  } = props;
  const { systemStyle, restProps } = resolveSystemProps(other);
  const overlay = useOverlay();
  const themeContext = useTheme();
  const { open, setOpen, toggle } = useDisclosure({ open: openProp, defaultOpen, onOpenChange });
  const { present, state } = usePresence(open, POPOVER_PRESENCE_MS);
  const index = useLayerIndex(present);
  const triggerRef = useRef<HTMLElement | null>(null);
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const ownId = useId();
  const contentId = restProps.id ?? ownId;
  // Shown in the top layer while present (its closing animation included), hidden after;
  // before the placement below measures it (a hidden popover has no size).
  useLayoutEffect(() => {
    if (!native || !content || typeof content.showPopover !== 'function') return;
    const showing = content.matches(':popover-open');
    if (present && !showing) content.showPopover();
    else if (!present && showing) content.hidePopover();
  }, [native, content, present]);

  // The floating hook reads the panel through a ref: one made from the element, never written.
  const contentHolder = useMemo(() => ({ current: content as HTMLElement | null }), [content]);
  const floating = useFloatingPosition({
    triggerRef, contentRef: contentHolder, open: present && !!content, side, align, sideOffset, collisionPadding,
    matchTriggerWidth,
  });
  const close = useEffectEvent(() => setOpen(false));
  const interactOutside = useEffectEvent((e: PointerEvent) => onInteractOutside?.(e));
  const openAutoFocus = useEffectEvent((e: AutoFocusEvent) => onOpenAutoFocus?.(e));
  // Where the focus goes back to when the panel closes with the focus in it (see below).
  const returnFocus = useRef<HTMLElement | null>(null);
  // Escape from inside the panel gives the focus to the trigger the panel belongs to, wherever the
  // focus was when it opened (a panel opened by the pointer).
  const escape = useEffectEvent((e: globalThis.KeyboardEvent) => {
    onEscapeKeyDown?.(e);
    const trigger = triggerRef.current;
    if (trigger && content?.contains(document.activeElement)) {
      returnFocus.current = trigger.tabIndex >= 0 ? trigger : tabbableIn(trigger)[0] ?? returnFocus.current;
    }
    close();
  });

  // Outside pointer and Escape. Escape listens on the window in the capture phase so an open popover
  // inside a dialog closes before the dialog's own trap sees the key.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (triggerRef.current?.contains(target) || content?.contains(target))) return;
      interactOutside(e);
      if (!e.defaultPrevented) close();
    };
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      escape(e);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, [open, content]);

  useEffect(() => {
    if (!open || !closeOnFocusOut) return;
    const onFocusIn = (e: FocusEvent) => {
      const target = e.target as Node | null;
      if (!target || triggerRef.current?.contains(target) || document.getElementById(contentId)?.contains(target)) return;
      close();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => document.removeEventListener('focusin', onFocusIn);
  }, [open, contentId, closeOnFocusOut]);

  // The panel lives at the end of the page: Tab and Shift+Tab visit it as if it sat right after its
  // trigger, and pass it by from anywhere else. After the handlers of the focused element, which may
  // take the key for themselves.
  useEffect(() => {
    if (!open || !content) return;
    const doc = content.ownerDocument;
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (!isTabKey(e) || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !triggerRef.current) return;
      const target = portalTabTarget(triggerRef.current, content, doc.activeElement, e.shiftKey);
      if (!target) return;
      e.preventDefault();
      target.focus();
    };
    doc.addEventListener('keydown', onKeyDown);
    return () => doc.removeEventListener('keydown', onKeyDown);
  }, [open, content]);

  // Remember the focus when opening, give it back when closing, but only if it is still in the panel
  // or lost: focus the user has moved on elsewhere stays where it is.
  const focusedThisOpening = useRef(false);
  const openingChanged = useEffectEvent(() => {
    if (open) {
      returnFocus.current = document.activeElement as HTMLElement | null;
      focusedThisOpening.current = false;
      return;
    }
    const back = returnFocus.current;
    returnFocus.current = null;
    const now = document.activeElement;
    const stray = !now || now === document.body || !!content?.contains(now);
    if (stray && back && back.isConnected && back !== document.body) back.focus({ preventScroll: true });
  });
  useLayoutEffect(() => openingChanged(), [open]);

  // Initial focus once the content exists and is placed (a hidden element cannot take focus), also on
  // the first opening.
  const placed = floating.style.visibility === 'visible';
  useEffect(() => {
    if (!open || !content || !placed || focusedThisOpening.current) return;
    focusedThisOpening.current = true;
    const event = autoFocusEvent(content);
    openAutoFocus(event);
    if (event.defaultPrevented || content.contains(document.activeElement)) return;
    (focusableIn(content)[0] ?? content).focus({ preventScroll: true });
  }, [open, content, placed]);

  const contentRefs = useMemo(() => mergeRefs(setContent, contentRef), [contentRef]);
  const layout = useLayoutMotion(layoutMotion && present, content, floating.style);

  const triggerNode = renderTrigger(trigger, { triggerRef, disabled, open, testId, toggle, stateOnTrigger, contentId: present ? contentId : undefined });

  const finalStyle = {
    ...(themeContext?.cssVariables as CSSProperties),
    ...floating.style,
    ...(layout.height !== undefined ? { height: layout.height } : null),
    ...systemStyle,
    ...contentStyle,
    ...style,
    zIndex: layerZIndex('dropdown', index, overlay.zIndex),
  } as CSSProperties;

  return (
    <>
      {triggerNode}
      {(present || native) && (
        <Portal>
          <div {...restProps} id={contentId} ref={contentRefs} tabIndex={-1}
            popover={native ? 'manual' : undefined} hidden={native && !present}
            className={cx('kui-popover-content', layoutMotion && 'kui-popover-layout-motion', className)}
            data-state={state} data-side={floating.side} data-layout-ready={layout.ready ? 'true' : undefined}
            data-layer="dropdown" data-kui-layer-index={index} data-kui-theme={themeContext?.mode ?? 'dark'}
            data-testid={testId ? `${testId}-content` : undefined} style={finalStyle}>
            {layoutMotion ? <div ref={layout.innerRef} className="kui-popover-layout-content">{children}</div> : children}
          </div>
        </Portal>
      )}
    </>
  );
}

function renderTrigger(trigger: ReactNode, o: {
  triggerRef: RefObject<HTMLElement | null>; disabled: boolean; open: boolean; testId?: string; toggle: () => void;
  stateOnTrigger: boolean; contentId?: string;
}) {
  if (isValidElement<TriggerProps>(trigger)) {
    const own = trigger.props;
    return cloneElement(trigger as ReactElement<TriggerProps & Record<string, unknown>>, {
      ref: mergeRefs(o.triggerRef, own.ref),
      className: cx(own.className, 'kui-popover-trigger'),
      'data-disabled': o.disabled ? 'true' : undefined,
      'data-testid': o.testId ?? own['data-testid'],
      ...(o.stateOnTrigger ? { 'aria-expanded': o.open, 'aria-controls': o.contentId } : null),
      onClick: (e: MouseEvent) => {
        own.onClick?.(e);
        if (!e.defaultPrevented && !o.disabled) o.toggle();
      },
    });
  }
  return (
    <span ref={o.triggerRef as Ref<HTMLSpanElement>} className="kui-popover-trigger" role="button" tabIndex={o.disabled ? -1 : 0}
      aria-expanded={o.open} aria-controls={o.contentId} data-disabled={o.disabled ? 'true' : undefined} data-testid={o.testId}
      onClick={() => { if (!o.disabled) o.toggle(); }}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        if (!o.disabled) o.toggle();
      }}>
      {trigger}
    </span>
  );
}

/** Animates the panel's height to its content once placed; changes under half a pixel are ignored. */
function useLayoutMotion(active: boolean, content: HTMLElement | null, placed: CSSProperties) {
  const [inner, setInner] = useState<HTMLDivElement | null>(null);
  const [height, setHeight] = useState<number | undefined>(undefined);
  const [ready, setReady] = useState(false);
  const placedValid = typeof placed.left === 'number' && typeof placed.top === 'number' && placed.left > -9000 && placed.top > -9000;

  useEffect(() => {
    if (!active || !inner || !content) return;
    const measure = () => {
      const cs = getComputedStyle(content);
      const extra = parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom) + parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
      const next = inner.offsetHeight + (Number.isFinite(extra) ? extra : 0);
      setHeight((prev) => (prev !== undefined && Math.abs(prev - next) < 0.5 ? prev : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(inner);
    return () => observer.disconnect();
  }, [active, inner, content]);

  useEffect(() => {
    if (!active) { setReady(false); return; }
    if (!placedValid || ready) return;
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, [active, placedValid, ready]);

  return { innerRef: setInner, height: active ? height : undefined, ready };
}

interface PartProps { children?: ReactNode }
function PopoverTrigger(_: PartProps) { return null; }
function PopoverContent(_: PartProps & Partial<PopoverProps> & { width?: SystemProps['w']; ref?: Ref<HTMLDivElement> }) { return null; }

/** Compound form: the parts only carry props; the root assembles one Popover from them. */
function PopoverRoot({ children, ...rootProps }: Omit<PopoverProps, 'trigger'> & { children?: ReactNode }) {
  let trigger: ReactNode;
  let contentProps: (PartProps & Record<string, unknown>) | undefined;
  Children.forEach(children, (child) => {
    if (!isValidElement<PartProps & Record<string, unknown>>(child)) return;
    if (child.type === PopoverTrigger) trigger = child.props.children;
    if (child.type === PopoverContent) contentProps = child.props;
  });
  if (trigger === undefined || !contentProps) return null;
  const { children: body, width, ref, ...rest } = contentProps as Record<string, unknown>;
  return (
    <Popover {...rootProps} {...(rest as Partial<PopoverProps>)} trigger={trigger}
      w={width as SystemProps['w']} contentRef={ref as Ref<HTMLDivElement>}>
      {body as ReactNode}
    </Popover>
  );
}

Popover.Root = PopoverRoot;
Popover.Trigger = PopoverTrigger;
Popover.Content = PopoverContent;
