// The shell's backdrop: a square grid fading out under an ellipse, and a violet glow. With
// compositing the style sheet draws it (.square-grid, .ambient). Without, each redraw of a changed
// area would work out those gradients again for every pixel under it, ten times a second while a
// session is live: there they are drawn once into a canvas, which a redraw only copies.
import { useLayoutEffect, useRef } from 'react';

const GRID_STEP = 42;
const GRID_LINE = 'rgb(255 255 255 / 4.5%)';
// The glow's ellipse, as the style sheet places it: 1260 × 1080 px around a point 240 px left of
// the shell's right edge and 100 px above its top; its stops, alpha of rgb(124 58 237) at each.
const GLOW = { fromRight: 240, y: -100, rx: 1260, ry: 1080 };
const GLOW_STOPS: ReadonlyArray<readonly [number, number]> = [
  [0, 12.59], [9.1, 12.34], [18.2, 11.6], [27.3, 10.03], [36.4, 7.62], [45.5, 4.89],
  [54.5, 2.53], [63.6, 1.03], [72.7, 0.33], [81.8, 0.08], [90.9, 0.02], [100, 0],
];

/** Fills `width` × `height` with an elliptical gradient of radii `rx`, `ry` around (`cx`, `cy`). */
function ellipse(context: CanvasRenderingContext2D, cx: number, cy: number, rx: number, ry: number,
  stops: ReadonlyArray<readonly [number, string]>, width: number, height: number) {
  context.save();
  context.translate(cx, cy);
  context.scale(1, ry / rx);
  const gradient = context.createRadialGradient(0, 0, 0, 0, 0, rx);
  for (const [at, colour] of stops) gradient.addColorStop(at, colour);
  context.fillStyle = gradient;
  // The whole shell, in the scaled space.
  context.fillRect(-cx, -cy * (rx / ry), width, height * (rx / ry));
  context.restore();
}

/** Draws the backdrop of a `width` × `height` CSS px shell at `scale` device pixels a px. */
export function drawBackdrop(context: CanvasRenderingContext2D, width: number, height: number, scale: number) {
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.clearRect(0, 0, width, height);
  // The grid's lines, vertical below horizontal, then the ellipse that fades them to the shell's black.
  context.fillStyle = GRID_LINE;
  for (let x = 0; x < width; x += GRID_STEP) context.fillRect(x, 0, 1, height);
  for (let y = 0; y < height; y += GRID_STEP) context.fillRect(0, y, width, 1);
  ellipse(context, width * 0.5, height * 0.42, width * 0.85, height * 0.75,
    [[0.18, 'rgb(0 0 0 / 0%)'], [0.82, 'rgb(0 0 0)']], width, height);
  ellipse(context, width - GLOW.fromRight, GLOW.y, GLOW.rx, GLOW.ry,
    GLOW_STOPS.map(([at, alpha]) => [at / 100, `rgb(124 58 237 / ${alpha}%)`] as const), width, height);
}

export function ShellBackdrop() {
  const software = document.documentElement.dataset.compositing === 'software';
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useLayoutEffect(() => {
    const element = canvas.current;
    const context = element?.getContext('2d');
    if (!element || !context) return;
    const draw = () => {
      const scale = window.devicePixelRatio || 1;
      const width = element.clientWidth;
      const height = element.clientHeight;
      if (!width || !height) return;
      element.width = Math.round(width * scale);
      element.height = Math.round(height * scale);
      drawBackdrop(context, width, height, scale);
    };
    draw();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(draw);
    observer.observe(element);
    return () => observer.disconnect();
  }, [software]);
  return (
    <>
      <div className="square-grid" aria-hidden="true" />
      <div className="ambient ambient-violet" aria-hidden="true" />
      {software && <canvas ref={canvas} className="shell-backdrop" aria-hidden="true" />}
    </>
  );
}
