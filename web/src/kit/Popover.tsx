import {
  Children, cloneElement, isValidElement, useEffect, useLayoutEffect, useMemo, useRef, useState,
  type CSSProperties, type HTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactElement, type ReactNode, type Ref, type RefObject,
} from 'react';
import { cx } from './class_names';
import { autoFocusEvent, focusableIn, type AutoFocusEvent } from './focus_trap';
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
  className?: string;
  contentStyle?: CSSProperties;
  contentRef?: Ref<HTMLDivElement>;
  style?: CSSProperties;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
  onInteractOutside?: (event: PointerEvent) => void;
  testId?: string;
}

type TriggerProps = {
  ref?: Ref<HTMLElement>; className?: string; onClick?: (e: MouseEvent) => void; 'data-testid'?: string;
};

export function Popover(props: PopoverProps) {
  const {
    trigger, children, open: openProp, defaultOpen, onOpenChange, side = 'bottom', align = 'start', sideOffset = 8,
    collisionPadding = 8, matchTriggerWidth = false, layoutMotion = false, disabled = false, className, contentStyle,
    contentRef, style, onOpenAutoFocus, onInteractOutside, testId, ...other
  } = props;
  const { systemStyle, restProps } = resolveSystemProps(other);
  const overlay = useOverlay();
  const themeContext = useTheme();
  const { open, setOpen, toggle } = useDisclosure({ open: openProp, defaultOpen, onOpenChange });
  const { present, state } = usePresence(open, POPOVER_PRESENCE_MS);
  const index = useLayerIndex(present);
  const triggerRef = useRef<HTMLElement | null>(null);
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const contentHolder = useMemo(() => ({ current: null as HTMLElement | null }), []);
  contentHolder.current = content;
  const floating = useFloatingPosition({
    triggerRef, contentRef: contentHolder, open: present && !!content, side, align, sideOffset, collisionPadding,
    matchTriggerWidth,
  });
  const latest = useRef({ onOpenAutoFocus, onInteractOutside, setOpen });
  latest.current = { onOpenAutoFocus, onInteractOutside, setOpen };

  // Outside pointer and Escape. Escape listens on the window in the capture phase so an open popover
  // inside a dialog closes before the dialog's own trap sees the key.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (triggerRef.current?.contains(target) || contentHolder.current?.contains(target))) return;
      latest.current.onInteractOutside?.(e);
      if (!e.defaultPrevented) latest.current.setOpen(false);
    };
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      latest.current.setOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, [open, contentHolder]);

  // Remember the focus when opening, give it back when closing, but only if it is still in the panel
  // or lost: focus the user has moved on elsewhere stays where it is.
  const returnFocus = useRef<HTMLElement | null>(null);
  const focusedThisOpening = useRef(false);
  useLayoutEffect(() => {
    if (open) {
      returnFocus.current = document.activeElement as HTMLElement | null;
      focusedThisOpening.current = false;
      return;
    }
    const back = returnFocus.current;
    returnFocus.current = null;
    const now = document.activeElement;
    const stray = !now || now === document.body || !!contentHolder.current?.contains(now);
    if (stray && back && back.isConnected && back !== document.body) back.focus({ preventScroll: true });
  }, [open, contentHolder]);

  // Initial focus once the content exists and is placed (a hidden element cannot take focus), also on
  // the first opening.
  const placed = floating.style.visibility === 'visible';
  useEffect(() => {
    if (!open || !content || !placed || focusedThisOpening.current) return;
    focusedThisOpening.current = true;
    const event = autoFocusEvent(content);
    latest.current.onOpenAutoFocus?.(event);
    if (event.defaultPrevented || content.contains(document.activeElement)) return;
    (focusableIn(content)[0] ?? content).focus({ preventScroll: true });
  }, [open, content, placed]);

  const layout = useLayoutMotion(layoutMotion && present, content, floating.style);

  const triggerNode = renderTrigger(trigger, { triggerRef, disabled, open, testId, toggle });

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
      {present && (
        <Portal>
          <div {...restProps} ref={mergeRefs(setContent, contentRef)} tabIndex={-1}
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
}) {
  if (isValidElement<TriggerProps>(trigger)) {
    const own = trigger.props;
    return cloneElement(trigger as ReactElement<TriggerProps & Record<string, unknown>>, {
      ref: mergeRefs(o.triggerRef, own.ref),
      className: cx(own.className, 'kui-popover-trigger'),
      'data-disabled': o.disabled ? 'true' : undefined,
      'data-testid': o.testId ?? own['data-testid'],
      'aria-expanded': o.open,
      onClick: (e: MouseEvent) => {
        own.onClick?.(e);
        if (!e.defaultPrevented && !o.disabled) o.toggle();
      },
    });
  }
  return (
    <span ref={o.triggerRef as Ref<HTMLSpanElement>} className="kui-popover-trigger" role="button" tabIndex={o.disabled ? -1 : 0}
      aria-expanded={o.open} data-disabled={o.disabled ? 'true' : undefined} data-testid={o.testId}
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
