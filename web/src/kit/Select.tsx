import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { LuCheck, LuChevronsUpDown, LuX } from 'react-icons/lu';
import { Button } from './Button';
import { cx } from './class_names';
import { useCommon, sizeAttr, type CommonProps, type Size } from './common';
import { useUICopy } from './copy';
import { stepHighlight, useTypeahead } from './hooks/navigation';
import { nodeText } from './node_text';
import { Popover } from './Popover';
import { FloatingLabel, floatingColorVars } from './TextField';

export interface SelectItem {
  value: string;
  label: ReactNode;
  triggerLabel?: ReactNode;
  searchText?: string;
  disabled?: boolean;
}

export interface SelectProps extends CommonProps {
  items: SelectItem[];
  value: string | null;
  onValueChange?: (value: string | null) => void;
  placeholder?: ReactNode;
  selectedFallbackLabel?: ReactNode;
  clearable?: boolean;
  disabled?: boolean;
  emptyText?: ReactNode;
  size?: Size;
  maxHeight?: number;
  onClear?: () => void;
  showChevron?: boolean;
  clearLabel?: string;
  ariaLabel?: string;
  floatingLabel?: ReactNode;
  floatingColor?: string;
  [prop: `data-${string}` | `aria-${string}`]: unknown;
}

export const SELECT_TYPEAHEAD_MS = 600;

const optionId = (listId: string, value: string) => `${listId}-option-${encodeURIComponent(value).replace(/%/g, '_')}`;

export function Select({
  items, value, onValueChange, placeholder, selectedFallbackLabel, clearable = false, disabled = false, emptyText,
  size, maxHeight = 280, onClear, showChevron = true, clearLabel, ariaLabel, floatingLabel, floatingColor, testId,
  className, ...props
}: SelectProps) {
  const { copy } = useUICopy();
  const { style, dataProps, rest } = useCommon(props);
  const listId = `${useId()}-listbox`;
  const [open, setOpen] = useState(false);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const triggerRef = useRef<HTMLDivElement | null>(null);
  const baseId = useId();
  const labelId = `${baseId}-label`;
  const valueId = `${baseId}-value`;
  const enabled = items.filter((i) => !i.disabled).map((i) => i.value);
  const chosen = items.find((i) => i.value === value);

  const shown: ReactNode = chosen ? chosen.triggerLabel ?? chosen.label : value !== null ? selectedFallbackLabel : undefined;
  const hasShown = shown !== undefined && shown !== null && shown !== '';
  const placeholderText = placeholder ?? copy.common.selectValue;

  const openList = () => {
    if (disabled) return;
    setHighlighted(value !== null && enabled.includes(value) ? value : enabled[0] ?? null);
    setOpen(true);
  };
  const closeList = () => { setOpen(false); setHighlighted(null); };
  const onOpenChange = (next: boolean) => (next ? openList() : closeList());
  const choose = (next: string) => { onValueChange?.(next); closeList(); };

  useEffect(() => {
    if (!open || highlighted === null) return;
    const options = listRef.current?.querySelectorAll<HTMLElement>('[data-kui-select-value]') ?? [];
    Array.from(options).find((el) => el.dataset.kuiSelectValue === highlighted)?.scrollIntoView({ block: 'nearest' });
  }, [open, highlighted]);

  const typeahead = useTypeahead((prefix) => {
    const match = items.find((i) => !i.disabled && (i.searchText ?? nodeText(i.label)).toLowerCase().startsWith(prefix));
    if (match) setHighlighted(match.value);
  }, SELECT_TYPEAHEAD_MS);

  const onKeyDown = (e: KeyboardEvent) => {
    if (disabled) return;
    const key = e.key;
    if (!open) {
      if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'Enter' || key === ' ') {
        e.preventDefault();
        openList();
      }
      return;
    }
    if (key === 'ArrowDown' || key === 'ArrowUp') setHighlighted(stepHighlight(enabled, highlighted, key === 'ArrowDown' ? 1 : -1));
    else if (key === 'Home') setHighlighted(enabled[0] ?? null);
    else if (key === 'End') setHighlighted(enabled[enabled.length - 1] ?? null);
    else if (key === 'Enter' || key === ' ') { if (highlighted !== null) choose(highlighted); else closeList(); }
    else if (key === 'Escape') closeList();
    else {
      if (key.length === 1 && !e.metaKey && !e.ctrlKey) typeahead(key);
      return;
    }
    e.preventDefault();
  };

  const floating = !!floatingLabel;
  const showClear = clearable && !disabled && value !== null;
  // A floating label names the field, and the chosen value follows it; the placeholder never does.
  const label = ariaLabel ?? (floating ? undefined : nodeText(hasShown ? shown : placeholderText));
  const labelledBy = !ariaLabel && floating ? (hasShown ? `${labelId} ${valueId}` : labelId) : undefined;

  const trigger = (
    <Button asChild v="surface" size={size} fullWidth pressAnimation="none" disabled={disabled}
      className={cx('kui-combobox-trigger', floating && 'kui-floating-field', className)}
      style={{ ...floatingColorVars(floatingColor), ...style }}
      data-state={open ? 'open' : 'closed'} data-floating={floating ? (open || hasShown ? 'true' : 'false') : undefined}
      data-focused={floating ? (open ? 'true' : 'false') : undefined} {...dataProps}>
      <div {...rest} ref={triggerRef} role="combobox" tabIndex={disabled ? -1 : 0} aria-haspopup="listbox"
        aria-label={label} aria-labelledby={labelledBy}
        aria-expanded={open} aria-controls={listId}
        aria-activedescendant={open && highlighted !== null ? optionId(listId, highlighted) : undefined}
        data-size={sizeAttr(size, 3)} onKeyDown={onKeyDown}>
        {floating && <FloatingLabel label={floatingLabel} asSpan id={labelId} />}
        <span className="kui-button-label">
          {hasShown
            ? <span className="kui-combobox-trigger-label" id={valueId}>{shown}</span>
            : <span className="kui-combobox-placeholder">{floating ? null : placeholderText}</span>}
        </span>
        <span className="kui-combobox-trigger-actions">
          {showClear && (
            <button type="button" className="kui-combobox-clear" aria-label={clearLabel ?? copy.common.clear}
              onKeyDown={(e) => e.stopPropagation()}
              onPointerDown={(e) => { e.preventDefault(); e.stopPropagation(); }}
              onClick={(e) => {
                e.stopPropagation();
                closeList();
                // The button unmounts with the value; focus stays on the field instead of the page.
                triggerRef.current?.focus({ preventScroll: true });
                if (onClear) onClear();
                else onValueChange?.(null);
              }}>
              <LuX size={14} />
            </button>
          )}
          {showChevron && <LuChevronsUpDown size={15} aria-hidden="true" />}
        </span>
      </div>
    </Button>
  );

  return (
    <Popover trigger={trigger} open={open} onOpenChange={onOpenChange} align="start" sideOffset={4} matchTriggerWidth closeOnFocusOut
      disabled={disabled} className="kui-select-content" testId={testId ? `${testId}-popover` : undefined}
      onOpenAutoFocus={(e) => e.preventDefault()}>
      <div ref={listRef} role="listbox" id={listId} tabIndex={-1} className="kui-combobox-scroll kui-combobox-options"
        data-testid={testId ? `${testId}-listbox` : undefined} style={{ maxHeight }} onKeyDown={onKeyDown}>
        {!items.length && <div className="kui-combobox-empty">{emptyText ?? copy.common.noOptions}</div>}
        {items.map((item) => {
          const selected = item.value === value;
          return (
            <button key={item.value} type="button" role="option" id={optionId(listId, item.value)} tabIndex={-1}
              aria-selected={selected} disabled={item.disabled} className="kui-combobox-option"
              data-kui-select-value={item.value} data-selected={selected ? 'true' : 'false'}
              data-highlighted={highlighted === item.value ? 'true' : 'false'}
              onPointerEnter={() => { if (!item.disabled) setHighlighted(item.value); }}
              onClick={() => choose(item.value)}>
              <span className="kui-combobox-option-main">{item.label}</span>
              {selected && <LuCheck size={15} className="kui-combobox-check" />}
            </button>
          );
        })}
      </div>
    </Popover>
  );
}
