import {
  cloneElement, isValidElement, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent,
  type ReactNode, type RefObject,
} from 'react';
import { LuChevronRight, LuInfo } from 'react-icons/lu';
import { Spinner } from './Button';
import { cx } from './class_names';
import { ConfirmDialog } from './ConfirmDialog';
import { useUICopy } from './copy';
import { useMediaQuery } from './hooks/media';
import { stepHighlight, useTypeahead } from './hooks/navigation';
import { usePresence } from './hooks/presence';
import { nodeText } from './node_text';
import type { Align, Side } from './floating/placement';
import { Popover } from './Popover';
import { normalizeTone, type Tone } from './tone';
import { Tooltip } from './Tooltip';

export interface MenuConfirm { title?: ReactNode; message?: ReactNode; confirmLabel?: ReactNode; cancelLabel?: ReactNode; tone?: Tone }

export interface MenuItem {
  key: string;
  label: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  shortcut?: string;
  info?: ReactNode;
  tone?: Tone | (string & {});
  disabled?: boolean;
  loading?: boolean;
  separatorBefore?: boolean;
  children?: MenuItem[];
  confirm?: MenuConfirm;
  onSelect?: () => void;
}

export interface ActionMenuProps {
  trigger: ReactNode;
  items: MenuItem[];
  className?: string;
  align?: Align;
  side?: Side;
  sideOffset?: number;
  testId?: string;
}

const SUBMENU_PRESENCE_MS = 180;
const INLINE_SUBMENU_QUERY = '(max-width: 640px), (pointer: coarse)';
const isActive = (item: MenuItem) => !item.disabled && !item.loading;
const hasIcons = (items: MenuItem[]): boolean => items.some((i) => !!i.icon || (i.children ? hasIcons(i.children) : false));

export function ActionMenu({ trigger, items, className, align = 'end', side = 'bottom', sideOffset = 6, testId }: ActionMenuProps) {
  const [open, setOpen] = useState(false);
  const [pending, setPending] = useState<MenuItem | null>(null);
  const ownTriggerId = useId();
  if (!items.length) return <>{trigger}</>;
  // The menu is named as its button is: a screen reader otherwise meets a menu without a name.
  const triggerId = (isValidElement<{ id?: string }>(trigger) && trigger.props.id) || ownTriggerId;
  const namedTrigger = isValidElement<{ id?: string }>(trigger) ? cloneElement(trigger, { id: triggerId }) : trigger;

  const confirm = pending?.confirm;
  return (
    <>
      <Popover trigger={namedTrigger} open={open} onOpenChange={setOpen} closeOnFocusOut align={align} side={side} sideOffset={sideOffset}
        collisionPadding={12} className={cx('kui-menu kui-action-menu-content', className)} testId={testId}
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          e.target?.querySelector<HTMLElement>('.kui-menu-list')?.focus({ preventScroll: true });
        }}>
        <MenuList items={items} autoFocus labelledBy={isValidElement(trigger) ? triggerId : undefined}
          testId={testId ? `${testId}-list` : undefined} showIconCell={hasIcons(items)}
          onClose={() => setOpen(false)}
          onConfirm={(item) => { setOpen(false); setPending(item); }} />
      </Popover>
      <ConfirmDialog open={!!pending} onOpenChange={(next) => { if (!next) setPending(null); }}
        title={confirm?.title ?? pending?.label} message={confirm?.message}
        confirmLabel={confirm?.confirmLabel ?? pending?.label} cancelLabel={confirm?.cancelLabel}
        tone={confirm?.tone ?? pending?.tone ?? 'neutral'} loading={pending?.loading}
        testId={testId ? `${testId}-confirm` : undefined}
        onConfirm={() => { pending?.onSelect?.(); setPending(null); }} />
    </>
  );
}

interface MenuListProps {
  items: MenuItem[];
  autoFocus?: boolean;
  /** A submenu entered from the keyboard: it takes the focus and highlights its first item. */
  entered?: boolean;
  /** Leaves a submenu for its parent row (the arrow key pointing back). */
  onBack?: () => void;
  /** The element that names the menu. */
  labelledBy?: string;
  testId?: string;
  showIconCell: boolean;
  onClose: () => void;
  onConfirm: (item: MenuItem) => void;
}

export function MenuList({ items, autoFocus = false, entered = false, onBack, labelledBy, testId, showIconCell, onClose, onConfirm }: MenuListProps) {
  const listRef = useRef<HTMLDivElement | null>(null);
  const baseId = useId();
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [toggled, setToggled] = useState<string | null>(null);
  const [enteredKey, setEnteredKey] = useState<string | null>(null);
  const inline = useMediaQuery(INLINE_SUBMENU_QUERY);
  const enabled = useMemo(() => items.filter(isActive).map((i) => i.key), [items]);
  const itemId = (key: string) => `${baseId}-item-${items.findIndex((i) => i.key === key)}`;

  useEffect(() => { if (autoFocus) listRef.current?.focus({ preventScroll: true }); }, [autoFocus]);
  useEffect(() => {
    if (!entered) return;
    listRef.current?.focus({ preventScroll: true });
    setHighlighted(enabled[0] ?? null);
    // Only the moment of entering matters; later item changes keep the highlight where it is.
  }, [entered]);

  const enterSubmenu = (item: MenuItem) => {
    setToggled(item.key);
    setEnteredKey(item.key);
  };
  const leaveSubmenu = () => {
    setToggled(null);
    setEnteredKey(null);
    listRef.current?.focus({ preventScroll: true });
  };

  const typeahead = useTypeahead((prefix) => {
    const match = items.find((i) => isActive(i) && nodeText(i.label).toLowerCase().startsWith(prefix));
    if (match) setHighlighted(match.key);
  }, 650);

  const activate = useCallback((item: MenuItem | undefined) => {
    if (!item || !isActive(item)) return;
    if (item.children?.length) { setToggled((k) => (k === item.key ? null : item.key)); return; }
    if (item.confirm) { onConfirm(item); return; }
    item.onSelect?.();
    onClose();
  }, [onClose, onConfirm]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget && !(e.target as HTMLElement).classList.contains('kui-menu-item')) return;
    const key = e.key;
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
    const forward = rtl ? 'ArrowLeft' : 'ArrowRight';
    const back = rtl ? 'ArrowRight' : 'ArrowLeft';
    const current = items.find((i) => i.key === highlighted);
    const opensSubmenu = !!current && isActive(current) && !!current.children?.length;
    if (key === forward || key === back) {
      if (key === forward && opensSubmenu) enterSubmenu(current);
      else if (key === back && onBack) onBack();
      else return;
    } else if ((key === 'Enter' || key === ' ') && opensSubmenu) enterSubmenu(current);
    else if (key === 'ArrowDown' || key === 'ArrowUp') setHighlighted(stepHighlight(enabled, highlighted, key === 'ArrowDown' ? 1 : -1));
    else if (key === 'Home') setHighlighted(enabled[0] ?? null);
    else if (key === 'End') setHighlighted(enabled[enabled.length - 1] ?? null);
    else if (key === 'Enter' || key === ' ') activate(items.find((i) => i.key === highlighted));
    else if (key === 'Escape') onClose();
    else {
      if (key.length === 1 && !e.metaKey && !e.ctrlKey) typeahead(key);
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div ref={listRef} className="kui-menu-list" role="menu" tabIndex={0} data-testid={testId} onKeyDown={onKeyDown}
      aria-labelledby={labelledBy}
      aria-activedescendant={highlighted !== null ? itemId(highlighted) : undefined}>
      {items.map((item) => (
        <MenuRow key={item.key} item={item} id={itemId(item.key)} testId={testId ? `${testId}-${item.key}` : undefined} listTestId={testId}
          highlighted={highlighted === item.key} submenuOpen={toggled === item.key || (!inline && hovered === item.key)}
          entered={enteredKey === item.key} onBack={leaveSubmenu}
          inline={inline} showIconCell={showIconCell} onActivate={() => activate(item)}
          onEnter={() => { setHighlighted(item.key); setHovered(item.key); }}
          onLeave={() => { setHighlighted((k) => (k === item.key ? null : k)); setHovered((k) => (k === item.key ? null : k)); }}
          onClose={onClose} onConfirm={onConfirm} />
      ))}
    </div>
  );
}

interface MenuRowProps {
  item: MenuItem; id: string; entered: boolean; onBack: () => void; testId?: string; listTestId?: string; highlighted: boolean; submenuOpen: boolean; inline: boolean;
  showIconCell: boolean; onActivate: () => void; onEnter: () => void; onLeave: () => void; onClose: () => void;
  onConfirm: (item: MenuItem) => void;
}

function MenuRow({ item, id, entered, onBack, testId, highlighted, submenuOpen, inline, showIconCell, onActivate, onEnter, onLeave, onClose, onConfirm }: MenuRowProps) {
  const { copy } = useUICopy();
  const rowRef = useRef<HTMLDivElement | null>(null);
  const hasChildren = !!item.children?.length;
  const inactive = !isActive(item);
  const subTestId = testId ? `${testId}-subitems` : undefined;
  const icon = item.loading ? <Spinner size={1} /> : item.icon;
  const childIcons = hasChildren && hasIcons(item.children!);
  return (
    <>
      {item.separatorBefore && <div className="kui-menu-separator" role="separator" />}
      <div ref={rowRef} className="kui-menu-row" data-submenu-side={hasChildren ? 'right' : undefined}
        onPointerEnter={onEnter} onPointerLeave={onLeave}>
        <button type="button" role="menuitem" id={id} tabIndex={-1} className="kui-menu-item" data-tone={normalizeTone(item.tone)}
          data-highlighted={highlighted ? 'true' : 'false'} data-submenu-state={hasChildren ? (submenuOpen ? 'open' : 'closed') : undefined}
          data-loading={item.loading ? 'true' : undefined} aria-busy={item.loading || undefined} disabled={inactive}
          aria-haspopup={hasChildren ? 'menu' : undefined} aria-expanded={hasChildren ? submenuOpen : undefined}
          data-testid={testId} onClick={(e) => { e.stopPropagation(); onActivate(); }}>
          <span className="kui-menu-item-main">
            {icon ? <span className="kui-menu-icon">{icon}</span> : showIconCell && <span className="kui-menu-icon" aria-hidden="true" />}
            <span className="kui-menu-label">{item.label}</span>
            {item.description && <span className="kui-menu-description">{item.description}</span>}
          </span>
          {item.shortcut && <span className="kui-menu-shortcut">{item.shortcut}</span>}
          {item.info && (
            <Tooltip content={item.info}>
              <span className="kui-menu-info" aria-label={copy.common.details} role="img"
                onPointerDown={(e) => { e.preventDefault(); e.stopPropagation(); }}
                onClick={(e) => { e.preventDefault(); e.stopPropagation(); }}>
                <LuInfo size={14} />
              </span>
            </Tooltip>
          )}
          {hasChildren && <LuChevronRight size={15} className="kui-menu-sub-chevron" />}
        </button>
        {hasChildren && !inline && (
          <FloatingSubmenu open={submenuOpen} row={rowRef} items={item.children!} testId={subTestId}
            entered={entered} onBack={onBack} showIconCell={childIcons} onClose={onClose} onConfirm={onConfirm} />
        )}
      </div>
      {hasChildren && inline && submenuOpen && (
        <div className="kui-menu-inline-subitems" data-state="open">
          <MenuList items={item.children!} testId={subTestId} entered={entered} onBack={onBack} showIconCell={childIcons}
            onClose={onClose} onConfirm={onConfirm} />
        </div>
      )}
    </>
  );
}

export interface SubmenuGeometry { side: 'left' | 'right'; shiftX: number; shiftY: number }

const EDGE = 12;
const GAP = 4;

/** Side and shift of a floating submenu beside `row` in a viewport of `vw` × `vh`. */
export function submenuGeometry(row: { left: number; right: number; top: number }, size: { width: number; height: number }, vw: number, vh: number): SubmenuGeometry {
  const roomRight = vw - EDGE - row.right - GAP;
  const roomLeft = row.left - EDGE - GAP;
  const side = roomRight >= size.width || roomRight >= roomLeft ? 'right' : 'left';
  const x = side === 'right' ? row.right + GAP : row.left - GAP - size.width;
  const clampedX = Math.min(Math.max(x, EDGE), Math.max(EDGE, vw - EDGE - size.width));
  let shiftY = 0;
  const bottom = row.top + size.height;
  if (bottom > vh - EDGE) shiftY = vh - EDGE - bottom;
  if (row.top + shiftY < EDGE) shiftY = EDGE - row.top;
  return { side, shiftX: clampedX - x, shiftY };
}

function FloatingSubmenu({ open, row, items, testId, entered, onBack, showIconCell, onClose, onConfirm }: {
  open: boolean; row: RefObject<HTMLDivElement | null>; items: MenuItem[]; testId?: string; entered: boolean;
  onBack: () => void; showIconCell: boolean;
  onClose: () => void; onConfirm: (item: MenuItem) => void;
}) {
  const { present, state } = usePresence(open, SUBMENU_PRESENCE_MS);
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const [geometry, setGeometry] = useState<SubmenuGeometry>({ side: 'right', shiftX: 0, shiftY: 0 });

  useLayoutEffect(() => {
    if (!present || !el || !row.current) return;
    const measure = () => {
      const r = row.current!.getBoundingClientRect();
      setGeometry(submenuGeometry(r, { width: el.offsetWidth, height: el.offsetHeight }, window.innerWidth, window.innerHeight));
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [present, el, row]);

  if (!present) return null;
  const style = { '--kui-menu-submenu-shift-x': `${geometry.shiftX}px`, '--kui-menu-submenu-shift-y': `${geometry.shiftY}px` } as CSSProperties;
  return (
    <div ref={setEl} className="kui-menu-subcontent kui-popover-content" data-state={state} data-side={geometry.side} style={style}>
      <MenuList items={items} testId={testId} entered={entered} onBack={onBack} showIconCell={showIconCell}
        onClose={onClose} onConfirm={onConfirm} />
    </div>
  );
}
