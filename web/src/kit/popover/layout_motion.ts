import { useEffect, useState, type CSSProperties } from 'react';

/** Animates the panel's height to its content once placed; changes under half a pixel are ignored. */
export function useLayoutMotion(active: boolean, content: HTMLElement | null, placed: CSSProperties) {
  const [inner, setInner] = useState<HTMLDivElement | null>(null);
  const [height, setHeight] = useState<number | undefined>(undefined);
  const [ready, setReady] = useState(false);
  const placedValid = typeof placed.left === 'number' && typeof placed.top === 'number' && placed.left > -9000 && placed.top > -9000;

  useEffect(() => {
    if (!active || !inner || !content) return;
    const measure = () => {
      const cs = getComputedStyle(content);
      const extra = parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom) + parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
      const next = inner.offsetHeight + (Number.isFinite(extra) ? extra : 0);
      setHeight((prev) => (prev !== undefined && Math.abs(prev - next) < 0.5 ? prev : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(inner);
    return () => observer.disconnect();
  }, [active, inner, content]);

  useEffect(() => {
    if (!active) { setReady(false); return; }
    if (!placedValid || ready) return;
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, [active, placedValid, ready]);

  return { innerRef: setInner, height: active ? height : undefined, ready };
}
