import type { HTMLAttributes, ReactNode } from 'react';
import { cx } from './class_names';
import { useCommon, type CommonProps } from './common';

export interface CollapseProps extends Omit<HTMLAttributes<HTMLDivElement>, 'color'>, CommonProps {
  open: boolean;
  animate?: boolean;
  children?: ReactNode;
}

/** Animates height through grid rows, so content needs no measuring. */
export function Collapse({ open, animate = true, children, ...props }: CollapseProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  return (
    <div {...rest} {...dataProps} className={cx('kui-collapse', className)} style={style}
      data-state={open ? 'open' : 'closed'} data-animate={animate ? 'true' : 'false'}>
      <div className="kui-collapse-content">{children}</div>
    </div>
  );
}
