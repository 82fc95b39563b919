// How an open panel is dismissed from outside it: a pointer pressed elsewhere, Escape, or (where
// asked) the focus moving on past the trigger and the panel.
import { useEffect, useEffectEvent, type RefObject } from 'react';

interface DismissOptions {
  open: boolean;
  triggerRef: RefObject<HTMLElement | null>;
  content: HTMLElement | null;
  /** A pointer pressed outside the trigger and the panel; it closes unless it prevents the default. */
  onPointerOutside: (event: PointerEvent) => void;
  /** An Escape no one has taken yet; the listener has prevented its default. */
  onEscape: (event: KeyboardEvent) => void;
}

/** Escape listens on the window in the capture phase so an open panel inside a dialog closes
 *  before the dialog's own trap sees the key. */
export function useDismiss({ open, triggerRef, content, onPointerOutside, onEscape }: DismissOptions) {
  const pointerOutside = useEffectEvent(onPointerOutside);
  const escape = useEffectEvent(onEscape);
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (triggerRef.current?.contains(target) || content?.contains(target))) return;
      pointerOutside(e);
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      escape(e);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, [open, content, triggerRef]);
}

/** Closes once the focus lands anywhere but in the trigger or the panel (found by its id, so a
 *  panel that is re-rendered is still recognised), as a native select's list does. */
export function useCloseOnFocusOut(active: boolean, triggerRef: RefObject<HTMLElement | null>, contentId: string, close: () => void) {
  const closeNow = useEffectEvent(close);
  useEffect(() => {
    if (!active) return;
    const onFocusIn = (e: FocusEvent) => {
      const target = e.target as Node | null;
      if (!target || triggerRef.current?.contains(target) || document.getElementById(contentId)?.contains(target)) return;
      closeNow();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => document.removeEventListener('focusin', onFocusIn);
  }, [active, contentId, triggerRef]);
}
