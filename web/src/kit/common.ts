import type { CSSProperties } from 'react';
import { resolveSystemProps, type SystemProps } from './system_props';

export type Size = 1 | 2 | 3 | 4 | '1' | '2' | '3' | '4';

export interface CommonProps extends SystemProps {
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

/** System props become inline style under the caller's `style`; everything else goes on the element. */
export function useCommon<P extends CommonProps>(props: P) {
  const { className, style, testId, ...other } = props;
  const { systemStyle, restProps, responsive } = resolveSystemProps(other);
  return {
    className,
    style: style || Object.keys(systemStyle).length ? { ...systemStyle, ...style } : undefined,
    dataProps: dataAttributes(testId, responsive),
    rest: restProps,
  };
}

export const sizeAttr = (size: Size | undefined, fallback: Size): string => String(size ?? fallback);

export const px = (value: number | string | undefined) => (typeof value === 'number' ? `${value}px` : value);

/** Only the attributes that are set, so they never blank out ones passed through other props. */
function dataAttributes(testId: string | undefined, responsive: string | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (testId !== undefined) out['data-testid'] = testId;
  if (responsive !== undefined) out['data-kui-responsive'] = responsive;
  return out;
}
