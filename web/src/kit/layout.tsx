import type { AnchorHTMLAttributes, CSSProperties, ElementType, HTMLAttributes, ReactNode, Ref } from 'react';
import { cx } from './class_names';
import { useCommon, sizeAttr, type CommonProps, type Size } from './common';
import { Slot } from './slot';
import { normalizeTone, type Tone } from './tone';

type NativeDiv = Omit<HTMLAttributes<HTMLElement>, 'color'>;

export interface BoxProps extends NativeDiv, CommonProps {
  as?: ElementType;
  asChild?: boolean;
  ref?: Ref<HTMLElement>;
  children?: ReactNode;
  [data: `data-${string}`]: unknown;
}

function render(baseClass: string, { as: As = 'div', asChild, ref, children, ...props }: BoxProps, extra: Record<string, unknown> = {}) {
  const { className, style, dataProps, rest } = useCommon(props);
  const element = { ...rest, ...dataProps, ...extra, ref, className: cx(baseClass, className), style };
  if (asChild) return <Slot {...element}>{children}</Slot>;
  return <As {...element}>{children}</As>;
}

export interface TextProps extends BoxProps { tone?: Tone | 'muted' | (string & {}) }

export function Text({ as = 'span', tone, ...props }: TextProps) {
  const toneClass = tone === undefined ? undefined : `kui-text-${tone === 'muted' ? 'muted' : normalizeTone(tone)}`;
  return render(cx('kui-text', toneClass)!, { as, ...props });
}

export function Flex(props: BoxProps) {
  return render('kui-flex', props);
}

export function Stack({ g = 2, className, ...props }: BoxProps) {
  return <Flex col g={g} className={cx('kui-stack', className)} {...props} />;
}

export function sectionOpacity(value: number | string): string {
  if (typeof value === 'string') return value;
  return value <= 1 ? `${Math.round(value * 100)}%` : `${value}%`;
}

export interface SectionProps extends BoxProps { sectionColor?: string; sectionOpacity?: number | string }

export function Section({ sectionColor, sectionOpacity: opacity, style, className, ...props }: SectionProps) {
  const custom: Record<string, string> = {};
  if (sectionColor !== undefined) custom['--kui-section-bg'] = sectionColor;
  if (opacity !== undefined) custom['--kui-section-opacity'] = sectionOpacity(opacity);
  return <Flex col className={cx('kui-section', className)} style={{ ...(custom as CSSProperties), ...style }} {...props} />;
}

export interface CardProps extends BoxProps {
  size?: Size;
  v?: 'ghost' | 'surface' | 'classic' | 'soft';
  interactive?: boolean;
}

export function Card({ size, v = 'ghost', interactive = false, ...props }: CardProps) {
  return render('kui-card', props, {
    'data-size': sizeAttr(size, 2), 'data-variant': v, 'data-interactive': interactive ? 'true' : 'false',
  });
}

export interface LinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'color'>, CommonProps {
  underline?: 'none' | 'hover' | 'always';
  ref?: Ref<HTMLAnchorElement>;
}

export function Link({ underline = 'none', ref, children, ...props }: LinkProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  return (
    <a {...rest} {...dataProps} ref={ref} className={cx('kui-link', className)} style={style} data-underline={underline}>
      {children}
    </a>
  );
}
