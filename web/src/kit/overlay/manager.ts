// Bookkeeping shared by every overlay under one provider: open layers, focus traps, scroll locks
// and inert claims. All counted, so nested overlays release in any order.

interface SavedBody {
  overflow: string; paddingRight: string; position: string; top: string; left: string; right: string; width: string;
}
// The root's overflow too: a page whose root is its scroller (large text) must not scroll behind a modal.
interface ScrollLock { count: number; scrollX: number; scrollY: number; saved: SavedBody; rootOverflow: string; ios: boolean }
interface InertClaim { count: number; inert: boolean; ariaHidden: string | null }

export class OverlayManager {
  layers: symbol[] = [];
  layerListeners = new Set<() => void>();
  focusLayers: symbol[] = [];
  scrollLocks = new Map<Document, ScrollLock>();
  inertElements = new Map<HTMLElement, InertClaim>();

  addLayer(token: symbol) {
    if (this.layers.includes(token)) return;
    this.layers = [...this.layers, token];
    this.notify();
  }

  removeLayer(token: symbol) {
    if (!this.layers.includes(token)) return;
    this.layers = this.layers.filter((t) => t !== token);
    this.notify();
  }

  subscribe(listener: () => void): () => void {
    this.layerListeners.add(listener);
    return () => this.layerListeners.delete(listener);
  }

  private notify() {
    for (const listener of [...this.layerListeners]) listener();
  }

  lockScroll(doc: Document = document): () => void {
    const existing = this.scrollLocks.get(doc);
    if (existing) {
      existing.count += 1;
      return once(() => this.releaseScroll(doc));
    }
    const win = doc.defaultView ?? window;
    const body = doc.body;
    const s = body.style;
    const lock: ScrollLock = {
      count: 1,
      scrollX: win.scrollX,
      scrollY: win.scrollY,
      saved: { overflow: s.overflow, paddingRight: s.paddingRight, position: s.position, top: s.top, left: s.left, right: s.right, width: s.width },
      rootOverflow: doc.documentElement.style.overflow,
      ios: isIos(win.navigator),
    };
    if (lock.ios) {
      s.position = 'fixed';
      s.top = `${-lock.scrollY}px`;
      s.left = `${-lock.scrollX}px`;
      s.right = '0';
      s.width = '100%';
    } else {
      const clientWidth = doc.documentElement.clientWidth;
      const scrollbar = clientWidth > 0 ? win.innerWidth - clientWidth : 0;
      if (scrollbar > 0) {
        const current = parseFloat(win.getComputedStyle(body).paddingRight) || 0;
        s.paddingRight = `${current + scrollbar}px`;
      }
      s.overflow = 'hidden';
      doc.documentElement.style.overflow = 'hidden';
    }
    this.scrollLocks.set(doc, lock);
    return once(() => this.releaseScroll(doc));
  }

  private releaseScroll(doc: Document) {
    const lock = this.scrollLocks.get(doc);
    if (!lock) return;
    lock.count -= 1;
    if (lock.count > 0) return;
    Object.assign(doc.body.style, lock.saved);
    doc.documentElement.style.overflow = lock.rootOverflow;
    this.scrollLocks.delete(doc);
    if (lock.ios) (doc.defaultView ?? window).scrollTo(lock.scrollX, lock.scrollY);
  }

  /** Makes everything but the content (and layers above it) inert and hidden from assistive technology. */
  claimInert(content: HTMLElement, overlayRoot: HTMLElement | null): () => void {
    const targets = inertTargets(content, overlayRoot);
    for (const el of targets) {
      const claim = this.inertElements.get(el);
      if (claim) { claim.count += 1; continue; }
      this.inertElements.set(el, { count: 1, inert: el.inert, ariaHidden: el.getAttribute('aria-hidden') });
      el.inert = true;
      el.setAttribute('aria-hidden', 'true');
    }
    return once(() => {
      for (const el of targets) {
        const claim = this.inertElements.get(el);
        if (!claim) continue;
        claim.count -= 1;
        if (claim.count > 0) continue;
        el.inert = claim.inert;
        if (claim.ariaHidden === null) el.removeAttribute('aria-hidden');
        else el.setAttribute('aria-hidden', claim.ariaHidden);
        this.inertElements.delete(el);
      }
    });
  }
}

function once(fn: () => void): () => void {
  let done = false;
  return () => { if (!done) { done = true; fn(); } };
}

function isIos(nav: Navigator): boolean {
  return /iPad|iPhone|iPod/.test(nav.userAgent) || (nav.platform === 'MacIntel' && nav.maxTouchPoints > 1);
}

const layerIndexOf = (el: Element): number => {
  const raw = (el as HTMLElement).dataset?.kuiLayerIndex;
  return raw === undefined ? Infinity : Number(raw);
};

export function inertTargets(content: HTMLElement, overlayRoot: HTMLElement | null): HTMLElement[] {
  const doc = content.ownerDocument;
  const targets: HTMLElement[] = [];
  let start: HTMLElement = content;
  const layer = content.closest<HTMLElement>('[data-kui-layer-index]');
  if (overlayRoot && layer && overlayRoot.contains(layer)) {
    const own = layerIndexOf(layer);
    for (const child of Array.from(overlayRoot.children) as HTMLElement[]) {
      if (child.contains(layer)) continue;
      if (layerIndexOf(child) < own) targets.push(child);
    }
    start = overlayRoot;
  } else if (layer) {
    start = layer;
  }
  for (let node: HTMLElement | null = start; node && node !== doc.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sibling of Array.from(parent.children) as HTMLElement[]) {
      if (sibling !== node && !isNonVisual(sibling)) targets.push(sibling);
    }
  }
  return targets;
}

const isNonVisual = (el: Element) => ['SCRIPT', 'STYLE', 'LINK', 'TEMPLATE'].includes(el.tagName);
