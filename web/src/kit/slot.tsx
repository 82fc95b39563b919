import {
  Children, cloneElement, isValidElement, type KeyboardEvent, type ReactNode, type Ref, type SyntheticEvent,
} from 'react';
import { cx } from './class_names';

type AnyProps = Record<string, unknown>;

const NATIVE_DISABLED = new Set(['button', 'input', 'select', 'textarea', 'fieldset', 'optgroup', 'option']);

export function mergeRefs<T>(...refs: Array<Ref<T> | undefined>): (value: T | null) => void {
  return (value) => {
    for (const ref of refs) {
      if (typeof ref === 'function') ref(value);
      else if (ref) (ref as { current: T | null }).current = value;
    }
  };
}

const isHandler = (key: string, value: unknown): value is (event: SyntheticEvent) => void =>
  /^on[A-Z]/.test(key) && typeof value === 'function';

/** Slot rules: the child's props win, both handlers run (the child's first; ours unless it prevented the default). */
export function mergeSlotProps(slotProps: AnyProps, childProps: AnyProps): AnyProps {
  const merged: AnyProps = { ...slotProps, ...childProps };
  for (const [key, ours] of Object.entries(slotProps)) {
    const theirs = childProps[key];
    if (!isHandler(key, ours) || !isHandler(key, theirs)) continue;
    merged[key] = (event: SyntheticEvent) => {
      theirs(event);
      if (!event.defaultPrevented) ours(event);
    };
  }
  merged.className = cx(slotProps.className as string, childProps.className as string);
  if (slotProps.style || childProps.style) merged.style = { ...(slotProps.style as object), ...(childProps.style as object) };
  return merged;
}

function swallow(event: SyntheticEvent) {
  event.preventDefault();
  event.stopPropagation();
}

function applyDisabled(props: AnyProps, elementType: unknown): AnyProps {
  const disabled = props.disabled === true || props['aria-disabled'] === true || props['aria-disabled'] === 'true';
  if (!disabled) return props;
  const next: AnyProps = { ...props, 'aria-disabled': true, onClick: swallow, onPointerDown: swallow };
  const onKeyDown = props.onKeyDown as ((event: KeyboardEvent) => void) | undefined;
  next.onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') return swallow(event);
    onKeyDown?.(event);
  };
  if (typeof elementType === 'string' && NATIVE_DISABLED.has(elementType)) next.disabled = true;
  else delete next.disabled;
  return next;
}

export function Slot({ children, ref, ...slotProps }: AnyProps & { children?: ReactNode; ref?: Ref<Element> }) {
  const child = Children.count(children) === 1 ? Children.toArray(children)[0] : null;
  if (!isValidElement<AnyProps>(child)) return null;
  const childRef = (child.props as { ref?: Ref<Element> }).ref;
  const merged = applyDisabled(mergeSlotProps(slotProps, child.props), child.type);
  return cloneElement(child, { ...merged, ref: mergeRefs(ref, childRef) });
}
