// Where the focus goes as a panel opens and closes, and the place of the panel in the Tab order.
import { useEffect, useEffectEvent, useLayoutEffect, useRef, type RefObject } from 'react';
import { autoFocusEvent, focusableIn, isTabKey, portalTabTarget, tabbableIn, type AutoFocusEvent } from '../focus_trap';

interface PanelFocusOptions {
  open: boolean;
  content: HTMLElement | null;
  /** The panel is placed on the screen: only then can it take the focus. */
  placed: boolean;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
}

/** Remembers the focus when the panel opens and gives it back, without scrolling, when it closes,
 *  but only if it is still in the panel or lost: focus the user has moved on elsewhere stays where
 *  it is. Gives the panel its initial focus once it exists and is placed, also on the first
 *  opening. Answers `returnToTrigger`, which makes the trigger the place to return to when the
 *  focus is in the panel (Escape from a panel opened by the pointer goes back to its trigger). */
export function usePanelFocus({ open, content, placed, onOpenAutoFocus }: PanelFocusOptions) {
  const returnFocus = useRef<HTMLElement | null>(null);
  const focusedThisOpening = useRef(false);
  const openingChanged = useEffectEvent(() => {
    if (open) {
      returnFocus.current = document.activeElement as HTMLElement | null;
      focusedThisOpening.current = false;
      return;
    }
    const back = returnFocus.current;
    returnFocus.current = null;
    const now = document.activeElement;
    const stray = !now || now === document.body || !!content?.contains(now);
    if (stray && back && back.isConnected && back !== document.body) back.focus({ preventScroll: true });
  });
  useLayoutEffect(() => openingChanged(), [open]);

  const openAutoFocus = useEffectEvent((e: AutoFocusEvent) => onOpenAutoFocus?.(e));
  useEffect(() => {
    if (!open || !content || !placed || focusedThisOpening.current) return;
    focusedThisOpening.current = true;
    const event = autoFocusEvent(content);
    openAutoFocus(event);
    if (event.defaultPrevented || content.contains(document.activeElement)) return;
    (focusableIn(content)[0] ?? content).focus({ preventScroll: true });
  }, [open, content, placed]);

  return function returnToTrigger(trigger: HTMLElement) {
    if (!content?.contains(document.activeElement)) return;
    returnFocus.current = trigger.tabIndex >= 0 ? trigger : tabbableIn(trigger)[0] ?? returnFocus.current;
  };
}

/** The panel lives at the end of the page: Tab and Shift+Tab visit it as if it sat right after its
 *  trigger, and pass it by from anywhere else. After the handlers of the focused element, which may
 *  take the key for themselves. */
export function usePortalTabOrder(open: boolean, triggerRef: RefObject<HTMLElement | null>, content: HTMLElement | null) {
  useEffect(() => {
    if (!open || !content) return;
    const doc = content.ownerDocument;
    const onKeyDown = (e: KeyboardEvent) => {
      if (!isTabKey(e) || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !triggerRef.current) return;
      const target = portalTabTarget(triggerRef.current, content, doc.activeElement, e.shiftKey);
      if (!target) return;
      e.preventDefault();
      target.focus();
    };
    doc.addEventListener('keydown', onKeyDown);
    return () => doc.removeEventListener('keydown', onKeyDown);
  }, [open, content, triggerRef]);
}
