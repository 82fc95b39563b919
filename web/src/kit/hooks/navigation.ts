import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

export interface NavItem { value: string; disabled?: boolean; searchText?: string }

/** Pure step over the enabled items with wrap-around; from nothing it goes to the first item. */
export function stepHighlight(enabled: readonly string[], current: string | null, delta: 1 | -1): string | null {
  if (!enabled.length) return null;
  const index = current === null ? -1 : enabled.indexOf(current);
  if (index < 0) return enabled[0];
  return enabled[(index + delta + enabled.length) % enabled.length];
}

export function useListNavigation(items: readonly NavItem[], { highlightFirst = true, value = null as string | null } = {}) {
  const enabledItems = useMemo(() => items.filter((item) => !item.disabled), [items]);
  const enabledValues = useMemo(() => enabledItems.map((item) => item.value), [enabledItems]);
  const [explicit, setExplicit] = useState<string | null>(null);

  let highlightedValue: string | null = null;
  if (explicit !== null && enabledValues.includes(explicit)) highlightedValue = explicit;
  else if (value !== null && enabledValues.includes(value)) highlightedValue = value;
  else if (highlightFirst) highlightedValue = enabledValues[0] ?? null;

  const move = useCallback((delta: 1 | -1) => setExplicit(stepHighlight(enabledValues, highlightedValue, delta)),
    [enabledValues, highlightedValue]);
  const first = useCallback(() => setExplicit(enabledValues[0] ?? null), [enabledValues]);
  const last = useCallback(() => setExplicit(enabledValues[enabledValues.length - 1] ?? null), [enabledValues]);
  const reset = useCallback(() => setExplicit(null), []);

  return { highlightedValue, setHighlightedValue: setExplicit, move, first, last, reset, enabledItems };
}

/** Collects typed characters into a lowercase prefix that empties after `resetMs` without a key. */
export function useTypeahead(onMatch: (prefix: string) => void, resetMs = 650) {
  const buffer = useRef('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onMatchRef = useRef(onMatch);
  onMatchRef.current = onMatch;
  useEffect(() => () => clearTimeout(timer.current), []);

  return useCallback((key: string) => {
    if (key.length !== 1) return;
    buffer.current = (buffer.current + key).toLowerCase();
    clearTimeout(timer.current);
    timer.current = setTimeout(() => { buffer.current = ''; }, resetMs);
    onMatchRef.current(buffer.current);
  }, [resetMs]);
}
