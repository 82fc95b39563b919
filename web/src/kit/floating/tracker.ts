// One tracker per document recomputes every open floating element in a single animation frame,
// however many scroll, resize and observer events arrive.

type Update = () => void;

interface Tracker {
  updates: Set<Update>;
  observed: Map<Element, number>;
  observer: ResizeObserver | null;
  frame: number;
  schedule: () => void;
  detach: () => void;
}

const trackers = new WeakMap<Document, Tracker>();

function createTracker(doc: Document): Tracker {
  const win = doc.defaultView ?? window;
  const tracker: Tracker = {
    updates: new Set(),
    observed: new Map(),
    observer: null,
    frame: 0,
    schedule: () => {
      if (tracker.frame) return;
      tracker.frame = win.requestAnimationFrame(() => {
        tracker.frame = 0;
        for (const update of [...tracker.updates]) update();
      });
    },
    detach: () => {
      win.removeEventListener('resize', tracker.schedule);
      doc.removeEventListener('scroll', tracker.schedule, true);
      tracker.observer?.disconnect();
      if (tracker.frame) win.cancelAnimationFrame(tracker.frame);
      trackers.delete(doc);
    },
  };
  tracker.observer = typeof win.ResizeObserver === 'undefined' ? null : new win.ResizeObserver(tracker.schedule);
  win.addEventListener('resize', tracker.schedule);
  doc.addEventListener('scroll', tracker.schedule, true);
  return tracker;
}

export function trackFloating(doc: Document, update: Update, elements: Array<Element | null>): () => void {
  const tracker = trackers.get(doc) ?? createTracker(doc);
  trackers.set(doc, tracker);
  tracker.updates.add(update);
  const watched = elements.filter((el): el is Element => !!el);
  for (const el of watched) {
    const uses = tracker.observed.get(el) ?? 0;
    if (uses === 0) tracker.observer?.observe(el);
    tracker.observed.set(el, uses + 1);
  }
  tracker.schedule();
  return () => {
    tracker.updates.delete(update);
    for (const el of watched) {
      const uses = (tracker.observed.get(el) ?? 1) - 1;
      if (uses > 0) { tracker.observed.set(el, uses); continue; }
      tracker.observed.delete(el);
      tracker.observer?.unobserve(el);
    }
    if (!tracker.updates.size) tracker.detach();
  };
}

export const trackerCount = (doc: Document) => (trackers.has(doc) ? trackers.get(doc)!.updates.size : 0);
