import type { CSSProperties } from 'react';

export type Breakpoint = 'initial' | 'sm' | 'md' | 'lg' | 'xl';
export type Responsive<T> = T | Partial<Record<Breakpoint, T>>;
type Length = Responsive<number | string>;

export interface SystemProps {
  m?: Length; mt?: Length; mr?: Length; mb?: Length; ml?: Length; mx?: Length; my?: Length;
  p?: Length; pt?: Length; pr?: Length; pb?: Length; pl?: Length; px?: Length; py?: Length;
  g?: Length;
  w?: Length; minW?: Length; minWidth?: Length; maxW?: Length; maxWidth?: Length;
  h?: Length; minH?: Length; minHeight?: Length; maxH?: Length; maxHeight?: Length; size?: Length;
  fs?: Length; lh?: Length;
  display?: Responsive<CSSProperties['display']>; position?: Responsive<CSSProperties['position']>;
  overflow?: Responsive<CSSProperties['overflow']>; flex?: Responsive<CSSProperties['flex']>;
  flexGrow?: Responsive<CSSProperties['flexGrow']>; flexShrink?: Responsive<CSSProperties['flexShrink']>;
  flexBasis?: Responsive<CSSProperties['flexBasis']>; alignSelf?: Responsive<CSSProperties['alignSelf']>;
  a?: Responsive<string>; j?: Responsive<string>;
  row?: boolean; col?: boolean; direction?: Responsive<CSSProperties['flexDirection']>;
  wrap?: boolean; nowrap?: boolean; inline?: boolean;
  fw?: Responsive<CSSProperties['fontWeight']>; ta?: Responsive<CSSProperties['textAlign']>;
  color?: Responsive<string>; r?: Responsive<number | string>; truncate?: boolean;
}

const SPACING_SCALE = ['0', '4px', '8px', '12px', '16px', '24px', '32px', '40px', '48px', '64px'];
const RADIUS_SCALE = ['0', '2px', '4px', '6px', '8px', '10px', '12px', '999px'];

/** Props whose values are lengths and may be responsive, with the CSS properties they write. */
export const LENGTH_PROPS: Record<string, string[]> = {
  m: ['margin'], mt: ['marginTop'], mr: ['marginRight'], mb: ['marginBottom'], ml: ['marginLeft'],
  mx: ['marginInline'], my: ['marginBlock'],
  p: ['padding'], pt: ['paddingTop'], pr: ['paddingRight'], pb: ['paddingBottom'], pl: ['paddingLeft'],
  px: ['paddingInline'], py: ['paddingBlock'],
  g: ['gap'],
  w: ['width'], minW: ['minWidth'], minWidth: ['minWidth'], maxW: ['maxWidth'], maxWidth: ['maxWidth'],
  h: ['height'], minH: ['minHeight'], minHeight: ['minHeight'], maxH: ['maxHeight'], maxHeight: ['maxHeight'],
  size: ['width', 'height'],
  fs: ['fontSize'], lh: ['lineHeight'],
};

const PLAIN_PROPS: Record<string, string> = {
  display: 'display', position: 'position', overflow: 'overflow', flex: 'flex', flexGrow: 'flexGrow',
  flexShrink: 'flexShrink', flexBasis: 'flexBasis', alignSelf: 'alignSelf', direction: 'flexDirection',
  fw: 'fontWeight', ta: 'textAlign', color: 'color',
};

const ALIGN: Record<string, string> = {
  start: 'flex-start', s: 'flex-start', center: 'center', c: 'center', end: 'flex-end', e: 'flex-end',
  stretch: 'stretch', st: 'stretch', baseline: 'baseline', b: 'baseline',
};
const JUSTIFY: Record<string, string> = {
  start: 'flex-start', s: 'flex-start', center: 'center', c: 'center', end: 'flex-end', e: 'flex-end',
  between: 'space-between', sb: 'space-between', around: 'space-around', sa: 'space-around',
  evenly: 'space-evenly', se: 'space-evenly',
};

const FLAG_PROPS: Record<string, CSSProperties> = {
  row: { flexDirection: 'row' },
  col: { flexDirection: 'column' },
  wrap: { flexWrap: 'wrap' },
  nowrap: { flexWrap: 'nowrap' },
  inline: { display: 'inline-flex' },
  truncate: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
};

const BREAKPOINTS: Breakpoint[] = ['initial', 'sm', 'md', 'lg', 'xl'];
const FALLBACK_ORDER: Breakpoint[] = ['initial', 'md', 'lg', 'sm', 'xl'];

const isResponsiveObject = (value: unknown): value is Partial<Record<Breakpoint, unknown>> =>
  typeof value === 'object' && value !== null;

function singleValue<T>(value: Responsive<T>): T | undefined {
  if (!isResponsiveObject(value)) return value;
  const record = value as Partial<Record<Breakpoint, T>>;
  for (const bp of FALLBACK_ORDER) if (record[bp] !== undefined && record[bp] !== null) return record[bp];
  return undefined;
}

export function spaceLength(value: number | string): string {
  if (typeof value === 'number') return Number.isInteger(value) && value >= 0 && value <= 9 ? SPACING_SCALE[value] : `${value}px`;
  return /^\d$/.test(value) ? SPACING_SCALE[Number(value)] : value;
}

export function radiusLength(value: number | string): string {
  if (typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 7) return RADIUS_SCALE[value];
  if (typeof value === 'string' && /^[0-7]$/.test(value)) return RADIUS_SCALE[Number(value)];
  return spaceLength(value);
}

const lengthOf = (prop: string, value: number | string) => (prop === 'lh' ? String(value) : spaceLength(value));

export interface ResolvedSystemProps<R> {
  systemStyle: CSSProperties;
  restProps: R;
  /** Value for `data-kui-responsive`: the props written as breakpoint custom properties, if any. */
  responsive: string | undefined;
}

export function resolveSystemProps<P extends object>(props: P & SystemProps): ResolvedSystemProps<Omit<P, keyof SystemProps>> {
  const style: Record<string, string | number> = {};
  const rest: Record<string, unknown> = {};
  const entries = Object.entries(props);
  const responsiveMode = entries.some(([key, value]) => key in LENGTH_PROPS && isResponsiveObject(value));
  const responsive: string[] = [];

  for (const [key, value] of entries) {
    if (key in LENGTH_PROPS) {
      if (value === null || value === undefined) continue;
      if (responsiveMode) {
        const record = isResponsiveObject(value) ? value : { initial: value };
        for (const bp of BREAKPOINTS) {
          const v = (record as Record<string, unknown>)[bp];
          if (v !== null && v !== undefined) style[`--kui-sp-${key}-${bp}`] = lengthOf(key, v as number | string);
        }
        responsive.push(key);
        continue;
      }
      for (const cssProp of LENGTH_PROPS[key]) style[cssProp] = lengthOf(key, value as number | string);
      continue;
    }
    if (key in PLAIN_PROPS) {
      const v = singleValue(value as Responsive<string>);
      if (v !== null && v !== undefined) style[PLAIN_PROPS[key]] = v;
      continue;
    }
    if (key in FLAG_PROPS) {
      if (value === true) Object.assign(style, FLAG_PROPS[key]);
      continue;
    }
    if (key === 'a' || key === 'j') {
      const v = singleValue(value as Responsive<string>);
      if (v === null || v === undefined) continue;
      const table = key === 'a' ? ALIGN : JUSTIFY;
      style[key === 'a' ? 'alignItems' : 'justifyContent'] = table[v] ?? v;
      continue;
    }
    if (key === 'r') {
      const v = singleValue(value as Responsive<number | string>);
      if (v !== null && v !== undefined) style.borderRadius = radiusLength(v);
      continue;
    }
    rest[key] = value;
  }
  return {
    systemStyle: style as CSSProperties,
    restProps: rest as Omit<P, keyof SystemProps>,
    responsive: responsive.length ? responsive.join(' ') : undefined,
  };
}
