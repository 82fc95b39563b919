// The violet glow behind the shell: drawn by its filter until the same glow has been worked out
// once as a picture (ambient_glow.ts), then by the picture, which costs next to nothing to repaint.
import { useEffect, useRef, useState } from 'react';
import { glowOf, renderGlow, type GlowPicture } from './ambient_glow';

// One picture for the page's lifetime: the shell's glow has a fixed size and colour.
let pending: Promise<GlowPicture | null> | null = null;

export function AmbientGlow() {
  const ref = useRef<HTMLDivElement | null>(null);
  const [picture, setPicture] = useState<GlowPicture | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    let live = true;
    if (!pending) {
      const glow = glowOf(getComputedStyle(element));
      pending = glow ? renderGlow(glow.shape, glow.rgba).catch(() => null) : Promise.resolve(null);
    }
    void pending.then((result) => { if (live) setPicture(result); });
    return () => { live = false; };
  }, []);
  return (
    <div ref={ref} className={picture ? 'ambient ambient-violet is-prerendered' : 'ambient ambient-violet'} aria-hidden="true"
      style={picture ? {
        backgroundImage: `url("${picture.url}")`, backgroundSize: `${picture.width}px ${picture.height}px`,
        padding: `${picture.spread}px`, margin: `-${picture.spread}px`,
      } : undefined} />
  );
}
