import { cloneElement, isValidElement, type ButtonHTMLAttributes, type MouseEvent, type ReactNode, type Ref } from 'react';
import { cx, flag } from './class_names';
import { useCommon, sizeAttr, type CommonProps, type Size } from './common';
import { Slot } from './slot';
import { normalizeTone, type Tone } from './tone';
import { useKuiTheme } from './ThemeProvider';
import type { PressAnimation } from './theme/types';

export type ButtonVariant = 'solid' | 'soft' | 'surface' | 'pad' | 'outline' | 'ghost';

type NativeButton = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'>;

interface BaseButtonProps extends NativeButton, CommonProps {
  size?: Size;
  v?: ButtonVariant;
  tone?: Tone | 'muted' | (string & {});
  loading?: boolean;
  /** While loading, the button stays focused and announced as unavailable instead of turning
   *  disabled, which would drop the keyboard focus onto the page. Presses do nothing meanwhile. */
  focusableWhileLoading?: boolean;
  pressAnimation?: PressAnimation;
  asChild?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

export interface ButtonProps extends BaseButtonProps {
  fullWidth?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
}

export function Spinner({ size = 2, className, testId }: { size?: Size; className?: string; testId?: string }) {
  return <span className={cx('kui-spinner', className)} data-size={sizeAttr(size, 2)} data-testid={testId} aria-hidden="true" />;
}

function useButtonBase(props: BaseButtonProps, baseClass: string, defaults: { v: ButtonVariant }) {
  const theme = useKuiTheme();
  const {
    size, v, tone, loading = false, focusableWhileLoading = false, pressAnimation, asChild = false, disabled, type = 'button', ref,
    ...others
  } = props;
  const { className, style, dataProps, rest } = useCommon(others);
  const inactive = !!disabled || loading;
  const keepFocus = loading && !disabled && focusableWhileLoading && !asChild;
  const shared = {
    ...rest,
    ...(keepFocus ? { onClick: (e: MouseEvent<HTMLButtonElement>) => e.preventDefault(), 'aria-disabled': true } : null),
    ...dataProps,
    ref,
    className: cx(baseClass, className),
    style,
    'data-size': sizeAttr(size, 3),
    'data-variant': v ?? defaults.v,
    'data-tone': normalizeTone(tone),
    'data-press-animation': pressAnimation ?? theme.motion.pressAnimation,
    'data-loading': flag(loading),
    'aria-busy': loading || undefined,
  };
  const element = asChild
    ? { ...shared, 'aria-disabled': inactive || undefined }
    : { ...shared, type, disabled: inactive && !keepFocus };
  return { element, asChild, loading };
}

export function Button({ fullWidth = false, leftIcon, rightIcon, children, ...props }: ButtonProps) {
  const { element, asChild, loading } = useButtonBase(props, cx('kui-button', fullWidth && 'kui-button-full')!, { v: 'solid' });
  if (asChild) return <Slot {...element}>{children}</Slot>;
  return (
    <button {...element}>
      {loading ? <Spinner size={1} /> : leftIcon}
      <span className="kui-button-label">{children}</span>
      {rightIcon}
    </button>
  );
}

export interface IconButtonProps extends BaseButtonProps {
  round?: boolean;
  icon?: ReactNode;
  badge?: ReactNode;
  badgeTone?: Tone;
  badgeMax?: number;
  badgeTestId?: string;
}

export function badgeText(badge: ReactNode, max: number): ReactNode {
  return typeof badge === 'number' && badge > max ? `${max}+` : badge;
}

export function IconButton({
  round = true, icon, badge, badgeTone = 'danger', badgeMax = 99, badgeTestId, children, v = 'soft', ...props
}: IconButtonProps) {
  const { element, asChild, loading } = useButtonBase({ ...props, v }, 'kui-icon-button', { v: 'soft' });
  const badgeNode = badge !== undefined && badge !== null && badge !== false ? (
    <span className="kui-icon-button-badge" data-tone={normalizeTone(badgeTone, 'danger')} data-testid={badgeTestId}>
      {badgeText(badge, badgeMax)}
    </span>
  ) : null;
  const withRound = { ...element, 'data-round': round ? 'true' : 'false' };
  if (asChild) {
    return <Slot {...withRound}>{appendToChild(children, badgeNode)}</Slot>;
  }
  return (
    <button {...withRound}>
      {loading ? <Spinner size={1} /> : icon ?? children}
      {badgeNode}
    </button>
  );
}


function appendToChild(child: ReactNode, extra: ReactNode): ReactNode {
  if (!extra || !isValidElement<{ children?: ReactNode }>(child)) return child;
  return cloneElement(child, undefined, <>{child.props.children}{extra}</>);
}
