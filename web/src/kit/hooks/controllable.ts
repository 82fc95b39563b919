import { useCallback, useLayoutEffect, useRef, useState } from 'react';

export interface ControllableOptions<T> { value?: T; defaultValue: T; onChange?: (value: T) => void }

/** Controlled while `value` is defined; the setter always reports, and stores only when uncontrolled. */
export function useControllableState<T>({ value, defaultValue, onChange }: ControllableOptions<T>) {
  const [inner, setInner] = useState(defaultValue);
  const controlled = value !== undefined;
  const current = controlled ? value : inner;
  // What the setter, which keeps one identity, reads: the newest commit's value and handler, and
  // within one handler the value it set last, so two updates in a row compose.
  const seen = useRef({ value: current, onChange });
  useLayoutEffect(() => { seen.current = { value: current, onChange }; });

  const set = useCallback((next: T | ((prev: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (prev: T) => T)(seen.current.value) : next;
    seen.current = { ...seen.current, value: resolved };
    if (!controlled) setInner(resolved);
    seen.current.onChange?.(resolved);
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
