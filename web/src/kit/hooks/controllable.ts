import { useCallback, useRef, useState } from 'react';

export interface ControllableOptions<T> { value?: T; defaultValue: T; onChange?: (value: T) => void }

/** Controlled while `value` is defined; the setter always reports, and stores only when uncontrolled. */
export function useControllableState<T>({ value, defaultValue, onChange }: ControllableOptions<T>) {
  const [inner, setInner] = useState(defaultValue);
  const controlled = value !== undefined;
  const current = controlled ? value : inner;
  const latest = useRef(current);
  latest.current = current;
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  const set = useCallback((next: T | ((prev: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (prev: T) => T)(latest.current) : next;
    latest.current = resolved;
    if (!controlled) setInner(resolved);
    onChangeRef.current?.(resolved);
  }, [controlled]);

  return [current, set] as const;
}

export interface DisclosureOptions { open?: boolean; defaultOpen?: boolean; onOpenChange?: (open: boolean) => void }

export function useDisclosure({ open, defaultOpen = false, onOpenChange }: DisclosureOptions = {}) {
  const [isOpen, setOpen] = useControllableState({ value: open, defaultValue: defaultOpen, onChange: onOpenChange });
  const close = useCallback(() => setOpen(false), [setOpen]);
  const openLayer = useCallback(() => setOpen(true), [setOpen]);
  const toggle = useCallback(() => setOpen((prev) => !prev), [setOpen]);
  return { open: isOpen, setOpen, close, openLayer, toggle };
}
