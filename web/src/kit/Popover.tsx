// The anchored panel. Its concerns live beside it in popover/: the native popover, dismissal
// (Escape, an outside pointer, the focus moving on), the focus and the Tab order, the trigger and
// the height animation; placement is floating/.
import {
  Children, isValidElement, useId, useMemo, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode, type Ref,
} from 'react';
import { cx } from './class_names';
import type { AutoFocusEvent } from './focus_trap';
import { useDisclosure } from './hooks/controllable';
import { usePresence } from './hooks/presence';
import { useFloatingPosition } from './floating/useFloatingPosition';
import type { Align, Side } from './floating/placement';
import { layerZIndex } from './overlay/layers';
import { Portal, useLayerIndex, useOverlay } from './overlay/OverlayProvider';
import { useCloseOnFocusOut, useDismiss } from './popover/dismiss';
import { usePanelFocus, usePortalTabOrder } from './popover/focus';
import { useLayoutMotion } from './popover/layout_motion';
import { useNativePopover } from './popover/native';
import { renderTrigger } from './popover/trigger';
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
  useNativePopover(native, content, present);

  // The floating hook reads the panel through a ref: one made from the element, never written.
  const contentHolder = useMemo(() => ({ current: content as HTMLElement | null }), [content]);
  const floating = useFloatingPosition({
    triggerRef, contentRef: contentHolder, open: present && !!content, side, align, sideOffset, collisionPadding,
    matchTriggerWidth,
  });

  const close = () => setOpen(false);
  const returnToTrigger = usePanelFocus({ open, content, placed: floating.style.visibility === 'visible', onOpenAutoFocus });
  useDismiss({
    open, triggerRef, content,
    onPointerOutside: (e) => {
      onInteractOutside?.(e);
      if (!e.defaultPrevented) close();
    },
    onEscape: (e) => {
      onEscapeKeyDown?.(e);
      if (triggerRef.current) returnToTrigger(triggerRef.current);
      close();
    },
  });
  useCloseOnFocusOut(open && closeOnFocusOut, triggerRef, contentId, close);
  usePortalTabOrder(open, triggerRef, content);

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
