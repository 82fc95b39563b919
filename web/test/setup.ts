// Stand-ins for what jsdom lacks, each controllable from a test.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// The machine running the suite may be busy: give findBy and waitFor room before they give up.
configure({ asyncUtilTimeout: 5000 });

/** Media queries answer from this set; `setMedia` flips one and tells the listeners. */
const activeMedia = new Set<string>();
const mediaListeners = new Map<string, Set<(e: MediaQueryListEvent) => void>>();

export function setMedia(query: string, matches: boolean) {
  if (matches) activeMedia.add(query);
  else activeMedia.delete(query);
  for (const listener of mediaListeners.get(query) ?? []) listener({ matches, media: query } as MediaQueryListEvent);
}

window.matchMedia = (query: string) => {
  const listeners = mediaListeners.get(query) ?? new Set();
  mediaListeners.set(query, listeners);
  return {
    get matches() { return activeMedia.has(query); },
    media: query,
    onchange: null,
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
    addListener: (fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeListener: (fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
    dispatchEvent: () => false,
  } as unknown as MediaQueryList;
};

/** Resize observers do nothing until a test calls `triggerResize`. */
const observers = new Set<FakeResizeObserver>();
class FakeResizeObserver {
  elements = new Set<Element>();
  constructor(private callback: ResizeObserverCallback) { observers.add(this); }
  observe(el: Element) { this.elements.add(el); }
  unobserve(el: Element) { this.elements.delete(el); }
  disconnect() { this.elements.clear(); observers.delete(this); }
  fire() { this.callback([...this.elements].map((target) => ({ target }) as ResizeObserverEntry), this as unknown as ResizeObserver); }
}
window.ResizeObserver = FakeResizeObserver as unknown as typeof ResizeObserver;
export const triggerResize = () => { for (const o of [...observers]) o.fire(); };

Element.prototype.animate = function animate() {
  return { cancel: vi.fn(), finish: vi.fn(), onfinish: null, finished: Promise.resolve() } as unknown as Animation;
};
Element.prototype.scrollIntoView = vi.fn();
Element.prototype.scrollBy = vi.fn() as unknown as Element['scrollBy'];

/** The document copy command; a test may replace the result. */
export const execCommand = vi.fn(() => true);
document.execCommand = execCommand as unknown as Document['execCommand'];

export function setClipboard(writeText: ((text: string) => Promise<void>) | null) {
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: writeText ? { writeText } : undefined,
  });
}

afterEach(() => {
  cleanup();
  activeMedia.clear();
  setClipboard(null);
  execCommand.mockReset().mockImplementation(() => true);
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-kui-theme');
  vi.useRealTimers();
});

/** Fake timers that also drive animation frames, for presence, tracking and measuring. */
export function useFakeTimers() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
}
