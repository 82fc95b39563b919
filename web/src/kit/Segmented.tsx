import { Children, isValidElement, type ReactNode } from 'react';
import { cx } from './class_names';
import { sizeAttr, type Size } from './common';

export interface SegmentedItem { value: string; label: ReactNode; disabled?: boolean }

export interface SegmentedProps {
  value: string;
  onValueChange?: (value: string) => void;
  items: SegmentedItem[];
  size?: Size;
  className?: string;
  testId?: string;
  'aria-label'?: string;
}

export function Segmented({ value, onValueChange, items, size, className, testId, ...aria }: SegmentedProps) {
  return (
    <div className={cx('kui-segmented', className)} data-size={sizeAttr(size, 2)} data-testid={testId} role="group" {...aria}>
      {items.map((item) => (
        <button key={item.value} type="button" className="kui-segmented-item" disabled={item.disabled}
          data-active={item.value === value ? 'true' : undefined} aria-pressed={item.value === value}
          data-testid={testId ? `${testId}-${item.value}` : undefined} onClick={() => onValueChange?.(item.value)}>
          {item.label}
        </button>
      ))}
    </div>
  );
}

function SegmentedItemPart(_: { value: string; disabled?: boolean; children?: ReactNode }) { return null; }

function SegmentedRoot({ children, ...props }: Omit<SegmentedProps, 'items'> & { children?: ReactNode }) {
  const items: SegmentedItem[] = [];
  Children.forEach(children, (child) => {
    if (!isValidElement<{ value: string; disabled?: boolean; children?: ReactNode }>(child) || child.type !== SegmentedItemPart) return;
    items.push({ value: child.props.value, disabled: child.props.disabled, label: child.props.children });
  });
  return <Segmented {...props} items={items} />;
}

Segmented.Root = SegmentedRoot;
Segmented.Item = SegmentedItemPart;
