import {
  createContext, useContext, useEffect, useState, type ButtonHTMLAttributes, type CSSProperties, type HTMLAttributes, type KeyboardEvent,
  type MouseEvent, type ReactNode,
} from 'react';
import { cx } from './class_names';
import { px } from './common';
import { useFocusTrap, type AutoFocusEvent } from './focus_trap';
import { usePresence } from './hooks/presence';
import { useReducedMotion } from './hooks/media';
import { layerZIndex } from './overlay/layers';
import { Portal, useLayerIndex, useOverlay } from './overlay/OverlayProvider';
import { useTheme } from './ThemeProvider';
import type { ModalAnimation } from './theme/types';

const DEFAULT_DURATION_MS = 380;

/** Milliseconds from a number (ms) or a CSS time text; unreadable gives the default. */
export function parseDurationMs(value: number | string | undefined, fallback = DEFAULT_DURATION_MS): number {
  if (typeof value === 'number') return Number.isFinite(value) ? Math.max(0, value) : fallback;
  if (typeof value !== 'string') return fallback;
  const text = value.trim().toLowerCase();
  const seconds = text.endsWith('s') && !text.endsWith('ms');
  const number = parseFloat(text);
  if (!Number.isFinite(number)) return fallback;
  return Math.max(0, seconds ? number * 1000 : number);
}

/** The backdrop paint: never fully transparent, so the layer still catches the pointer. */
export function backdropColor(color: string, opacity: number): string {
  const alpha = Math.min(1, Math.max(0, opacity));
  const text = color.trim();
  if (alpha === 0 || text.toLowerCase() === 'transparent') return 'rgb(0 0 0 / 0.001)';
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text);
  if (hex) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
    return `rgb(${r} ${g} ${b} / ${alpha})`;
  }
  return `color-mix(in srgb, ${text} ${Math.round(alpha * 100)}%, transparent)`;
}

const ModalCloseContext = createContext<(() => void) | null>(null);

export interface ModalProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
  maxWidth?: number | string;
  minHeight?: number | string;
  overlayColor?: string;
  overlayOpacity?: number;
  overlayBlur?: number | string;
  borderColor?: string;
  radius?: number | string;
  shadow?: string;
  animationDuration?: number | string;
  animation?: ModalAnimation;
  overlayClassName?: string;
  overlayStyle?: CSSProperties;
  className?: string;
  contentClassName?: string;
  contentStyle?: CSSProperties;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
  closeOnOverlayClick?: boolean;
  ariaLabel?: string;
  ariaLabelledBy?: string;
  ariaDescribedBy?: string;
  testId?: string;
}

export function Modal(props: ModalProps) {
  const themeContext = useTheme();
  const theme = themeContext?.theme;
  const {
    open, onOpenChange, children, maxWidth = theme?.components.modalMaxWidth ?? 680, minHeight,
    overlayColor = theme?.motion.modalOverlayColor ?? 'transparent', overlayOpacity = theme?.motion.modalOverlayOpacity ?? 0,
    overlayBlur = theme?.motion.modalOverlayBlur ?? 10, borderColor, radius, shadow,
    animationDuration = theme?.motion.modalDuration ?? '380ms', animation = theme?.motion.modalAnimation ?? 'zoom-blur',
    overlayClassName, overlayStyle, className, contentClassName, contentStyle, onKeyDown, onOpenAutoFocus,
    closeOnOverlayClick = true, ariaLabel, ariaLabelledBy, ariaDescribedBy, testId,
  } = props;
  const overlay = useOverlay();
  const reduced = useReducedMotion();
  const ease = theme?.motion.ease ?? 'cubic-bezier(0.22, 1, 0.36, 1)';
  const duration = reduced ? 0 : parseDurationMs(animationDuration);
  const { present, state } = usePresence(open, duration);
  const index = useLayerIndex(present);
  const [layer, setLayer] = useState<HTMLDivElement | null>(null);
  const [dialog, setDialog] = useState<HTMLDivElement | null>(null);
  const requestClose = () => onOpenChange?.(false);

  const blur = typeof overlayBlur === 'number' ? `${overlayBlur}px` : overlayBlur;
  const background = backdropColor(overlayColor, overlayOpacity);
  const filter = `blur(${blur})`;

  useEffect(() => (open ? overlay.lockScroll() : undefined), [open, overlay]);

  useFocusTrap(dialog, {
    active: open && present, manager: overlay.manager, overlayRoot: overlay.overlayRoot,
    onEscape: requestClose, onOpenAutoFocus,
  });

  useEffect(() => {
    if (reduced || !layer || typeof layer.animate !== 'function') return;
    if (state !== 'opening' && state !== 'closing') return;
    const frames = [
      { backgroundColor: 'rgb(0 0 0 / 0)', backdropFilter: 'blur(0px)' },
      { backgroundColor: background, backdropFilter: filter },
    ];
    const animationHandle = layer.animate(state === 'closing' ? [...frames].reverse() : frames,
      { duration, easing: ease, fill: 'forwards' });
    return () => animationHandle.cancel();
  }, [state, layer, reduced, background, filter, duration, ease]);

  if (!present) return null;

  const layerStyle = {
    zIndex: layerZIndex('modal', index, overlay.zIndex),
    '--kui-modal-overlay-background': background,
    '--kui-modal-overlay-blur': blur,
    '--kui-modal-animation-duration': typeof animationDuration === 'number' ? `${animationDuration}ms` : animationDuration,
    '--kui-modal-animation-ease': ease,
    backgroundColor: background,
    backdropFilter: filter,
    WebkitBackdropFilter: filter,
    ...overlayStyle,
  } as CSSProperties;

  const dialogStyle = {
    width: `min(calc(100vw - 24px), ${px(maxWidth)})`,
    minHeight: px(minHeight),
    '--kui-modal-border-color': borderColor,
    '--kui-modal-radius': px(radius),
    '--kui-modal-shadow': shadow,
    ...contentStyle,
  } as CSSProperties;

  return (
    <Portal>
      <ModalCloseContext.Provider value={requestClose}>
        <div ref={setLayer} className={cx('kui-modal-layer', overlayClassName, className)} style={layerStyle}
          data-state={state} data-kui-layer-index={index} data-testid={testId}
          onPointerDown={(e) => { if (e.target === e.currentTarget && closeOnOverlayClick) requestClose(); }}>
          <div ref={setDialog} role="dialog" aria-modal="true" aria-label={ariaLabel} aria-labelledby={ariaLabelledBy}
            aria-describedby={ariaDescribedBy} className={cx('kui-modal-content', contentClassName)} data-state={state}
            data-animation={animation} data-testid={testId ? `${testId}-content` : undefined} style={dialogStyle}
            onKeyDown={onKeyDown}>
            {children}
          </div>
        </div>
      </ModalCloseContext.Provider>
    </Portal>
  );
}

type PartProps = Omit<HTMLAttributes<HTMLDivElement>, 'color'>;

Modal.Header = function ModalHeader({ className, ...props }: PartProps) {
  return <div className={cx('kui-modal-header', className)} {...props} />;
};
Modal.Body = function ModalBody({ className, ...props }: PartProps) {
  return <div className={cx('kui-modal-body', className)} {...props} />;
};
Modal.Footer = function ModalFooter({ className, ...props }: PartProps) {
  return <div className={cx('kui-modal-footer', className)} {...props} />;
};
Modal.Close = function ModalClose({ onClick, type = 'button', ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const close = useContext(ModalCloseContext);
  return (
    <button type={type} {...props} onClick={(e: MouseEvent<HTMLButtonElement>) => {
      onClick?.(e);
      if (!e.defaultPrevented) close?.();
    }} />
  );
};

