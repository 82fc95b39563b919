import { useEffect, useEffectEvent } from 'react';
import type { OverlayManager } from './overlay/manager';

export const FOCUSABLE_SELECTOR = [
  'a[href]', 'button:not([disabled])', 'textarea:not([disabled])', 'input:not([disabled])', 'select:not([disabled])',
  '[contenteditable="true"]', '[tabindex]:not([tabindex="-1"])',
].join(',');

export function isFocusable(el: HTMLElement): boolean {
  if (el.closest('[hidden], [inert]')) return false;
  if (el.closest('[aria-hidden="true"]')) return false;
  if (el.getAttribute('aria-disabled') === 'true') return false;
  const view = el.ownerDocument.defaultView;
  if (view && view.getComputedStyle(el).visibility === 'hidden') return false;
  return true;
}

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)).filter(isFocusable);
}

/** What Tab visits inside `root`, in the browser's order: rendered, enabled, a tab index of 0 or
 *  more (positive ones first), and one stop per radio group — its checked button, else its first. */
export function tabbableIn(root: HTMLElement): HTMLElement[] {
  const radioStops = new Map<string, HTMLInputElement>();
  const candidates = focusableIn(root).filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled) return false;
    if (typeof el.checkVisibility === 'function' && !el.checkVisibility()) return false;
    if (el instanceof HTMLInputElement && el.type === 'radio' && el.name) {
      const key = `${el.form?.id ?? ''}\u0000${el.name}`;
      const stop = radioStops.get(key);
      if (!stop || (!stop.checked && el.checked)) radioStops.set(key, el);
    }
    return true;
  });
  const stops = new Set<HTMLElement>(radioStops.values());
  const visited = candidates.filter((el) => !(el instanceof HTMLInputElement && el.type === 'radio' && el.name) || stops.has(el));
  const positive = visited.filter((el) => el.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  return [...positive, ...visited.filter((el) => el.tabIndex === 0)];
}

/** Tab with or without Shift. WebKitGTK names Shift+Tab's key "Unidentified" (the toolkit's
 *  left-tab key); its code is still Tab. */
export const isTabKey = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';

export interface AutoFocusEvent {
  /** The element about to receive the initial focus's search: the dialog or panel. */
  readonly target: HTMLElement | null;
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

export function autoFocusEvent(target: HTMLElement | null = null): AutoFocusEvent {
  let prevented = false;
  return { target, preventDefault: () => { prevented = true; }, get defaultPrevented() { return prevented; } };
}

export interface FocusTrapOptions {
  active: boolean;
  manager: OverlayManager;
  overlayRoot: HTMLElement | null;
  onEscape?: () => void;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
}

/** Holds focus inside `content` while active. Keyed on the element itself, so a dialog that mounts a
 *  render after it opens still gets its trap, Escape, initial focus and focus return. */
export function useFocusTrap(content: HTMLElement | null, options: FocusTrapOptions) {
  const { active, manager, overlayRoot } = options;
  const escape = useEffectEvent(() => options.onEscape?.());
  const openAutoFocus = useEffectEvent((event: AutoFocusEvent) => options.onOpenAutoFocus?.(event));

  useEffect(() => {
    if (!active || !content) return;
    const doc = content.ownerDocument;
    const token = Symbol('kui-focus-layer');
    const previous = doc.activeElement as HTMLElement | null;
    manager.focusLayers.push(token);
    const releaseInert = manager.claimInert(content, overlayRoot);
    const savedTabIndex = content.getAttribute('tabindex');
    const onTop = () => manager.focusLayers[manager.focusLayers.length - 1] === token;

    const focusContent = () => {
      if (!content.hasAttribute('tabindex')) content.setAttribute('tabindex', '-1');
      content.focus({ preventScroll: true });
    };
    const focusFirst = () => {
      const first = tabbableIn(content)[0];
      if (first) first.focus({ preventScroll: true });
      else focusContent();
    };

    const event = autoFocusEvent(content);
    openAutoFocus(event);
    if (!event.defaultPrevented) focusFirst();

    const isInside = (node: EventTarget | null) => {
      if (!(node instanceof Node)) return false;
      if (content.contains(node)) return true;
      const layer = content.closest<HTMLElement>('[data-kui-layer-index]');
      const root = overlayRoot ?? layer?.parentElement;
      if (!root || !root.contains(node)) return false;
      const own = Number(layer?.dataset.kuiLayerIndex ?? -1);
      const other = (node instanceof Element ? node : node.parentElement)?.closest<HTMLElement>('[data-kui-layer-index]');
      return !!other && Number(other.dataset.kuiLayerIndex) > own;
    };

    const onKeyDown = (e: KeyboardEvent) => {
      if (!onTop() || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        escape();
        return;
      }
      if (!isTabKey(e)) return;
      const items = tabbableIn(content);
      if (!items.length) {
        e.preventDefault();
        focusContent();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const current = doc.activeElement;
      const outside = !content.contains(current);
      if (e.shiftKey && (current === first || outside)) {
        e.preventDefault();
        last.focus({ preventScroll: true });
      } else if (!e.shiftKey && (current === last || outside)) {
        e.preventDefault();
        first.focus({ preventScroll: true });
      }
    };
    const onFocusIn = (e: FocusEvent) => {
      if (!onTop() || isInside(e.target)) return;
      focusFirst();
    };

    doc.addEventListener('keydown', onKeyDown, true);
    doc.addEventListener('focusin', onFocusIn, true);
    return () => {
      doc.removeEventListener('keydown', onKeyDown, true);
      doc.removeEventListener('focusin', onFocusIn, true);
      releaseInert();
      const at = manager.focusLayers.indexOf(token);
      if (at >= 0) manager.focusLayers.splice(at, 1);
      if (savedTabIndex === null) content.removeAttribute('tabindex');
      else content.setAttribute('tabindex', savedTabIndex);
      if (previous && previous.isConnected) previous.focus({ preventScroll: true });
    };
  }, [active, content, manager, overlayRoot]);
}

const follows = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/**
 * Where Tab (Shift+Tab when `back`) goes from `current` while `content`, a panel portalled to the
 * end of the page, is open: the panel's stops sit in the page's order right after its trigger's.
 * Null leaves the key to the browser.
 */
export function portalTabTarget(trigger: HTMLElement, content: HTMLElement, current: Element | null, back: boolean): HTMLElement | null {
  const doc = content.ownerDocument;
  const inside = tabbableIn(content);
  const page = tabbableIn(doc.body).filter((el) => !content.contains(el));
  const triggerStops = page.filter((el) => trigger.contains(el));
  if (!triggerStops.length || !current) return null;
  const after = page.indexOf(triggerStops[triggerStops.length - 1]) + 1;
  const order = [...page.slice(0, after), ...inside, ...page.slice(after)];

  if (content.contains(current) && !inside.includes(current as HTMLElement)) {
    // The panel itself, or an element in it Tab does not stop at: between the stops around it.
    if (back) return [...inside].reverse().find((el) => follows(el, current)) ?? order[after - 1];
    return inside.find((el) => follows(current, el)) ?? order[after + inside.length] ?? null;
  }
  const at = order.indexOf(current as HTMLElement);
  if (at < 0) return null;
  const target = order[at + (back ? -1 : 1)];
  if (target) return target;
  // Past the page's last stop the browser would go on into the panel, which already had its turn.
  if (!back && inside.length && follows(current, content)) return order[0];
  return null;
}
