import {
  createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useMemo, useRef, useState,
  type CSSProperties, type HTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactNode,
} from 'react';
import { LuChevronLeft, LuChevronRight } from 'react-icons/lu';
import { IconButton } from './Button';
import { cx } from './class_names';
import { Collapse } from './Collapse';
import { useUICopy } from './copy';
import { useControllableState } from './hooks/controllable';
import { prefersReducedMotion } from './hooks/media';

export const TABS_CONTEXT_ERROR = 'Tabs.* must be used inside <Tabs.Root>.';

/** Values become id-safe: URI-encoded with every "%" turned into "_". */
export const tabIdPart = (value: string) => encodeURIComponent(value).replace(/%/g, '_');

interface TabsContextValue {
  value: string | undefined;
  activate: (value: string) => void;
  hovered: string | null;
  setHovered: (value: string | null) => void;
  register: (value: string, el: HTMLElement | null) => void;
  triggers: () => Array<[string, HTMLElement]>;
  tabId: (value: string) => string;
  panelId: (value: string) => string;
  version: number;
}

const TabsContext = createContext<TabsContextValue | null>(null);

function useTabs(): TabsContextValue {
  const ctx = useContext(TabsContext);
  if (!ctx) throw new Error(TABS_CONTEXT_ERROR);
  return ctx;
}

type DivProps = Omit<HTMLAttributes<HTMLDivElement>, 'onChange' | 'defaultValue'>;

export interface TabsRootProps extends DivProps {
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
}

function TabsRoot({ value: valueProp, defaultValue, onValueChange, className, children, ...props }: TabsRootProps) {
  const [value, setValue] = useControllableState<string | undefined>({
    value: valueProp, defaultValue, onChange: (next) => { if (next !== undefined) onValueChange?.(next); },
  });
  const [hovered, setHovered] = useState<string | null>(null);
  const registry = useRef(new Map<string, HTMLElement>());
  const [version, setVersion] = useState(0);
  const base = useId();

  const register = useCallback((v: string, el: HTMLElement | null) => {
    const had = registry.current.get(v);
    if (el) registry.current.set(v, el);
    else registry.current.delete(v);
    if (had !== el) setVersion((n) => n + 1);
  }, []);

  const ctx = useMemo<TabsContextValue>(() => ({
    value,
    activate: (next) => setValue(next),
    hovered,
    setHovered,
    register,
    triggers: () => Array.from(registry.current.entries()).filter(([, el]) => el.isConnected),
    tabId: (v) => `${base}-tab-${tabIdPart(v)}`,
    panelId: (v) => `${base}-panel-${tabIdPart(v)}`,
    version,
  }), [value, setValue, hovered, register, base, version]);

  return (
    <TabsContext.Provider value={ctx}>
      <div {...props} className={cx('kui-tabs-compound', className)} data-tabs-root="" data-value={value}>{children}</div>
    </TabsContext.Provider>
  );
}

interface Box { left: number; top: number; width: number; height: number }
const sameBox = (a: Box | null, b: Box | null) =>
  a === b || (!!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export interface TabsListProps extends DivProps {
  indicatorPaddingY?: number;
  variant?: 'compound' | 'items';
}

const LINE_PX = 32;

/** Sideways wheel distance in px for an overflowing list; the larger delta wins, vertical on a tie. */
export function wheelDistance(e: { deltaX: number; deltaY: number; deltaMode: number }, pageWidth: number): number {
  const delta = Math.abs(e.deltaY) >= Math.abs(e.deltaX) ? e.deltaY : e.deltaX;
  if (e.deltaMode === 1) return delta * LINE_PX;
  if (e.deltaMode === 2) return delta * pageWidth;
  return delta;
}

/** Pixels hidden on each physical side; right-to-left lists scroll with negative offsets. */
export function hiddenSides(el: HTMLElement): { left: number; right: number } {
  const max = el.scrollWidth - el.clientWidth;
  if (getComputedStyle(el).direction === 'rtl') return { left: max + el.scrollLeft, right: -el.scrollLeft };
  return { left: el.scrollLeft, right: max - el.scrollLeft };
}

export const tabScrollStep = (visibleWidth: number) => Math.max(Math.round(0.6 * visibleWidth), 160);

function TabsList({ indicatorPaddingY = 4, variant = 'compound', className, style, children, ...props }: TabsListProps) {
  const ctx = useTabs();
  const { copy } = useUICopy();
  const list = useRef<HTMLDivElement | null>(null);
  const [active, setActive] = useState<Box | null>(null);
  const [hover, setHover] = useState<Box | null>(null);
  const [edges, setEdges] = useState({ left: false, right: false });
  const frame = useRef(0);

  const measure = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = list.current;
      if (!el) return;
      const boxOf = (v: string | null | undefined): Box | null => {
        if (v === null || v === undefined) return null;
        const t = ctx.triggers().find(([value]) => value === v)?.[1];
        if (!t) return null;
        return { left: t.offsetLeft, top: t.offsetTop + indicatorPaddingY, width: t.offsetWidth, height: Math.max(0, t.offsetHeight - 2 * indicatorPaddingY) };
      };
      const nextActive = boxOf(ctx.value);
      const nextHover = ctx.hovered !== ctx.value ? boxOf(ctx.hovered) : null;
      setActive((prev) => (sameBox(prev, nextActive) ? prev : nextActive));
      setHover((prev) => (sameBox(prev, nextHover) ? prev : nextHover));
      const { left: hiddenLeft, right: hiddenRight } = hiddenSides(el);
      const left = hiddenLeft > 1;
      const right = hiddenRight > 1;
      setEdges((prev) => (prev.left === left && prev.right === right ? prev : { left, right }));
    });
  }, [ctx, indicatorPaddingY]);

  useLayoutEffect(() => { measure(); }, [measure, ctx.value, ctx.hovered, ctx.version, children]);
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    for (const [, t] of ctx.triggers()) observer?.observe(t);
    const onWheel = (e: WheelEvent) => {
      if (el.scrollWidth - el.clientWidth <= 1) return;
      const distance = wheelDistance(e, el.clientWidth);
      const hidden = hiddenSides(el);
      const canMove = distance < 0 ? hidden.left > 0 : hidden.right > 0;
      if (!distance || !canMove) return;
      e.preventDefault();
      el.scrollLeft += distance;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    // A change of direction moves the tabs without resizing any of them, and the window's size
    // can move them too: the pill follows either.
    const page = typeof MutationObserver === 'undefined' ? null : new MutationObserver(measure);
    page?.observe(document.documentElement, { attributes: true, attributeFilter: ['dir', 'lang'] });
    window.addEventListener('resize', measure);
    // A measurement the previous run scheduled was cancelled below; take it again.
    measure();
    return () => {
      observer?.disconnect();
      page?.disconnect();
      window.removeEventListener('resize', measure);
      el.removeEventListener('wheel', onWheel);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [measure, ctx]);

  const scrollBy = (direction: 1 | -1) => {
    const el = list.current;
    if (!el) return;
    el.scrollBy({ left: direction * tabScrollStep(el.clientWidth), behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
  };

  const boxStyle = (b: Box | null): CSSProperties | undefined =>
    b ? { transform: `translate(${b.left}px, ${b.top}px)`, width: b.width, height: b.height } : { opacity: 0 };

  return (
    <div className="kui-tabs-compound-shell" data-variant={variant} data-overflow={edges.left || edges.right ? 'true' : undefined}>
      {edges.left && <span className="kui-tabs-edge kui-tabs-edge-left" aria-hidden="true" />}
      {edges.right && <span className="kui-tabs-edge kui-tabs-edge-right" aria-hidden="true" />}
      {edges.left && (
        <IconButton className="kui-tabs-scroll-button kui-tabs-scroll-left" size={1} v="soft" tone="neutral" round
          aria-label={copy.common.scrollTabsLeft} icon={<LuChevronLeft size={16} />} onClick={() => scrollBy(-1)} />
      )}
      <div {...props} ref={list} role="tablist" className={cx('kui-tabs-list-scroll', className)} style={style}
        data-overflow={edges.left || edges.right ? 'true' : undefined} onScroll={measure}
        onMouseLeave={() => ctx.setHovered(null)}>
        <span className="kui-tabs-compound-active-indicator" aria-hidden="true" style={boxStyle(active)} />
        <span className="kui-tabs-compound-hover-indicator" aria-hidden="true" style={boxStyle(hover)}
          data-visible={hover ? 'true' : undefined} />
        {children}
      </div>
      {edges.right && (
        <IconButton className="kui-tabs-scroll-button kui-tabs-scroll-right" size={1} v="soft" tone="neutral" round
          aria-label={copy.common.scrollTabsRight} icon={<LuChevronRight size={16} />} onClick={() => scrollBy(1)} />
      )}
    </div>
  );
}

export interface TabsTriggerProps extends Omit<HTMLAttributes<HTMLButtonElement>, 'onClick' | 'onKeyDown'> {
  value: string;
  icon?: ReactNode;
  badge?: ReactNode;
  size?: '2' | '3' | 2 | 3;
  disabled?: boolean;
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLButtonElement>) => void;
}

function TabsTrigger({ value, icon, badge, size = '2', onMouseEnter, onClick, onKeyDown, className, children, ...props }: TabsTriggerProps) {
  const ctx = useTabs();
  const own = useRef<HTMLButtonElement | null>(null);
  const registerRef = useCallback((el: HTMLButtonElement | null) => { own.current = el; ctx.register(value, el); }, [ctx.register, value]); // eslint-disable-line react-hooks/exhaustive-deps
  const active = ctx.value === value;
  const all = ctx.triggers();
  const noneActive = !all.some(([v]) => v === ctx.value);
  const tabStop = active || (noneActive && all[0]?.[0] === value);

  const handleKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    onKeyDown?.(e);
    if (e.defaultPrevented) return;
    const order = ctx.triggers();
    const at = order.findIndex(([v]) => v === value);
    if (at < 0) return;
    let next = -1;
    if (e.key === 'ArrowRight') next = (at + 1) % order.length;
    else if (e.key === 'ArrowLeft') next = (at - 1 + order.length) % order.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = order.length - 1;
    if (next < 0) return;
    e.preventDefault();
    const [nextValue, el] = order[next];
    el.focus();
    ctx.activate(nextValue);
  };

  return (
    <button {...props} ref={registerRef} type="button" role="tab" id={ctx.tabId(value)} aria-controls={ctx.panelId(value)}
      aria-selected={active} tabIndex={tabStop ? 0 : -1} className={cx('kui-tabs-trigger', className)}
      data-active={active ? 'true' : undefined} data-size={String(size)} data-tabs-trigger={value}
      data-has-icon={icon ? 'true' : undefined}
      onMouseEnter={(e) => { onMouseEnter?.(e); ctx.setHovered(value); }}
      onClick={(e) => { onClick?.(e); if (!e.defaultPrevented) ctx.activate(value); }}
      onKeyDown={handleKeyDown}>
      {icon && <span className="kui-tabs-trigger-icon" aria-hidden="true">{icon}</span>}
      <span className="kui-tabs-trigger-label">{children}</span>
      {badge !== undefined && badge !== null && <span className="kui-tabs-trigger-badge">{badge}</span>}
    </button>
  );
}

export interface TabsContentProps extends DivProps { value: string; mountOnActive?: boolean }

function TabsContent({ value, mountOnActive = false, className, children, ...props }: TabsContentProps) {
  const ctx = useTabs();
  const active = ctx.value === value;
  const [seen, setSeen] = useState(active);
  useEffect(() => { if (active) setSeen(true); }, [active]);
  const render = !mountOnActive || active || seen;
  return (
    <div {...props} role="tabpanel" id={ctx.panelId(value)} aria-labelledby={ctx.tabId(value)} tabIndex={active ? 0 : -1}
      className={cx('kui-tabs-compound-panel', className)} data-tabs-content={value} data-state={active ? 'open' : 'closed'}
      aria-hidden={active ? undefined : true} inert={!active}>
      <Collapse open={active}>
        <div className="kui-tabs-compound-panel-inner">{render ? children : null}</div>
      </Collapse>
    </div>
  );
}

export interface TabsItem { value: string; label: ReactNode; icon?: ReactNode; badge?: ReactNode; content?: ReactNode }

export interface TabsProps {
  items: TabsItem[];
  value?: string;
  onValueChange?: (value: string) => void;
  listClassName?: string;
  contentClassName?: string;
  className?: string;
  'aria-label'?: string;
}

/** The items form: the same parts built from records; an unknown value shows the first item. */
export function Tabs({ items, value, onValueChange, listClassName, contentClassName, className, ...aria }: TabsProps) {
  const [inner, setInner] = useState(items[0]?.value);
  const requested = value ?? inner;
  const current = items.some((i) => i.value === requested) ? requested : items[0]?.value;
  return (
    <TabsRoot value={current} onValueChange={(v) => { setInner(v); onValueChange?.(v); }} className={className}>
      <TabsList variant="items" className={listClassName} aria-label={aria['aria-label']}>
        {items.map((i) => <TabsTrigger key={i.value} value={i.value} icon={i.icon} badge={i.badge}>{i.label}</TabsTrigger>)}
      </TabsList>
      {items.map((i) => <TabsContent key={i.value} value={i.value} className={contentClassName}>{i.content}</TabsContent>)}
    </TabsRoot>
  );
}

Tabs.Root = TabsRoot;
Tabs.List = TabsList;
Tabs.Trigger = TabsTrigger;
Tabs.Content = TabsContent;
