import {
  useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode, type Ref,
  type UIEvent,
} from 'react';
import { cx } from './class_names';
import { useCommon, px, type CommonProps } from './common';
import { mergeRefs } from './slot';

export interface HighlightEdge {
  h?: number | string; color?: string; visible?: boolean; mode?: 'scroll' | 'static';
  start?: number; fadeDistance?: number; maxOpacity?: number;
}

export interface ScrollAreaProps extends Omit<HTMLAttributes<HTMLDivElement>, 'color' | 'onScroll'>, CommonProps {
  scrollbars?: 'both' | 'vertical' | 'horizontal';
  type?: 'auto' | 'always' | 'hover' | 'scroll';
  highlights?: boolean;
  highlightH?: number | string;
  highlightColor?: string;
  highlightVisible?: boolean;
  highlightStart?: number;
  highlightFadeDistance?: number;
  highlightMaxOpacity?: number;
  highlightTop?: HighlightEdge;
  highlightBottom?: HighlightEdge;
  onScroll?: (event: UIEvent<HTMLDivElement>) => void;
  ref?: Ref<HTMLDivElement>;
  children?: ReactNode;
}

/** Opacity of an edge shade at `distance` px from that edge. */
export function shadeOpacity(distance: number, edge: Required<Pick<HighlightEdge, 'mode' | 'start' | 'fadeDistance' | 'maxOpacity'>>): number {
  if (edge.mode === 'static') return edge.maxOpacity;
  const d = distance - edge.start;
  if (d <= 0) return 0;
  if (edge.fadeDistance <= 0) return edge.maxOpacity;
  return Math.min(1, d / edge.fadeDistance) * edge.maxOpacity;
}

interface Measure { overflowX: boolean; overflowY: boolean; top: number; bottom: number }

const SCROLLING_HOLD_MS = 160;

export function ScrollArea({
  scrollbars = 'both', type = 'auto', highlights = false, highlightH = 32, highlightColor, highlightVisible = true,
  highlightStart = 0, highlightFadeDistance = 100, highlightMaxOpacity = 1, highlightTop, highlightBottom,
  onScroll, ref, children, ...props
}: ScrollAreaProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  const { 'data-testid': testId } = dataProps;
  const viewport = useRef<HTMLDivElement | null>(null);
  // One callback while `ref` stays, so a callback ref is not told null and the element again at every render.
  const viewportRef = useMemo(() => mergeRefs(viewport, ref), [ref]);
  const content = useRef<HTMLDivElement | null>(null);
  const [measure, setMeasure] = useState<Measure>({ overflowX: false, overflowY: false, top: 0, bottom: 0 });
  const [scrolling, setScrolling] = useState(false);
  const frame = useRef(0);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const edge = (own: HighlightEdge | undefined) => ({
    h: own?.h ?? highlightH, color: own?.color ?? highlightColor, visible: own?.visible ?? highlightVisible,
    mode: own?.mode ?? 'scroll', start: own?.start ?? highlightStart,
    fadeDistance: own?.fadeDistance ?? highlightFadeDistance, maxOpacity: own?.maxOpacity ?? highlightMaxOpacity,
  });
  const top = edge(highlightTop);
  const bottom = edge(highlightBottom);
  // What the next measure reads; written once the render is committed, before any frame measures.
  const edgesRef = useRef({ top, bottom });
  useLayoutEffect(() => { edgesRef.current = { top, bottom }; });

  const schedule = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = viewport.current;
      if (!el) return;
      const { top: t, bottom: b } = edgesRef.current;
      const next: Measure = {
        overflowX: el.scrollWidth - el.clientWidth > 1,
        overflowY: el.scrollHeight - el.clientHeight > 1,
        top: shadeOpacity(el.scrollTop, t),
        bottom: shadeOpacity(el.scrollHeight - el.clientHeight - el.scrollTop, b),
      };
      setMeasure((prev) => (prev.overflowX === next.overflowX && prev.overflowY === next.overflowY
        && prev.top === next.top && prev.bottom === next.bottom ? prev : next));
    });
  }, []);

  useEffect(() => {
    schedule();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    if (viewport.current) observer?.observe(viewport.current);
    if (content.current) observer?.observe(content.current);
    window.addEventListener('resize', schedule);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      clearTimeout(scrollTimer.current);
    };
  }, [schedule]);

  const handleScroll = (event: UIEvent<HTMLDivElement>) => {
    schedule();
    if (type === 'scroll') {
      setScrolling(true);
      clearTimeout(scrollTimer.current);
      scrollTimer.current = setTimeout(() => setScrolling(false), SCROLLING_HOLD_MS);
    }
    onScroll?.(event);
  };

  return (
    <div {...dataProps} className={cx('kui-scroll-area', className)} style={style} data-scrollbars={scrollbars}
      data-type={type} data-scrolling={scrolling ? 'true' : 'false'}
      data-overflow-x={measure.overflowX ? 'true' : 'false'} data-overflow-y={measure.overflowY ? 'true' : 'false'}>
      <div {...rest} ref={viewportRef} className="kui-scroll-area-viewport" onScroll={handleScroll}
        data-testid={testId ? `${testId}-viewport` : undefined}>
        <div ref={content} className="kui-scroll-area-content">{children}</div>
      </div>
      {highlights && (
        <div className="kui-scroll-area-highlight-overlay" aria-hidden="true">
          {top.visible && <ScrollHighlight side="top" h={top.h} color={top.color} opacity={measure.top}
            testId={testId ? `${testId}-highlight-top` : undefined} />}
          {bottom.visible && <ScrollHighlight side="bottom" h={bottom.h} color={bottom.color} opacity={measure.bottom}
            testId={testId ? `${testId}-highlight-bottom` : undefined} />}
        </div>
      )}
    </div>
  );
}

export interface ScrollHighlightProps {
  side: 'top' | 'bottom'; h?: number | string; color?: string; opacity: number; testId?: string; className?: string;
}

export function ScrollHighlight({ side, h = 32, color, opacity, testId, className }: ScrollHighlightProps) {
  const style = { '--kui-highlight-height': px(h), opacity } as CSSProperties & Record<string, unknown>;
  if (color) style['--kui-highlight-color'] = color;
  return <div className={cx('kui-highlight', `kui-highlight-${side}`, className)} style={style} data-testid={testId} aria-hidden="true" />;
}
