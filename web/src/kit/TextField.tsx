import {
  useId, useRef, useState, type ChangeEvent, type CSSProperties, type FocusEvent, type InputHTMLAttributes,
  type ReactNode, type Ref,
} from 'react';
import { LuX } from 'react-icons/lu';
import { cx, flag } from './class_names';
import { useCommon, sizeAttr, type CommonProps, type Size } from './common';
import { useUICopy } from './copy';
import { mergeRefs } from './slot';

export function floatingColorVars(color: string | undefined): CSSProperties | undefined {
  if (!color) return undefined;
  return {
    '--kui-floating-field-border-color': color,
    '--kui-floating-field-border-hover-color': color,
    '--kui-floating-field-focus-color': color,
    '--kui-floating-field-label-color': color,
    '--kui-floating-field-label-focus-color': color,
  } as CSSProperties;
}

export interface FloatingLabelProps { label: ReactNode; htmlFor?: string; asSpan?: boolean; id?: string }

/** The notched outline and the label that rests in the field and floats into the notch. */
export function FloatingLabel({ label, htmlFor, asSpan = false, id }: FloatingLabelProps) {
  return (
    <>
      <span className="kui-floating-field-outline" aria-hidden="true">
        <span className="kui-floating-field-outline-sides" />
        <span className="kui-floating-field-outline-top">
          <span className="kui-floating-field-outline-top-start" />
          <span className="kui-floating-field-outline-gap"><span>{label}</span></span>
          <span className="kui-floating-field-outline-top-end" />
        </span>
      </span>
      {asSpan
        ? <span className="kui-floating-field-label" aria-hidden="true" id={id}>{label}</span>
        : <label className="kui-floating-field-label" htmlFor={htmlFor} id={id}>{label}</label>}
    </>
  );
}

type NativeInput = Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'color' | 'children' | 'width' | 'height'>;

export interface TextFieldProps extends NativeInput, CommonProps {
  size?: Size;
  invalid?: boolean;
  fullWidth?: boolean;
  leftSlot?: ReactNode;
  rightSlot?: ReactNode;
  clearable?: boolean;
  onClear?: () => void;
  clearLabel?: string;
  floatingLabel?: ReactNode;
  floatingColor?: string;
  ref?: Ref<HTMLInputElement>;
  children?: ReactNode;
}

export function TextField({
  size, invalid = false, fullWidth = true, leftSlot, rightSlot, clearable = false, onClear, clearLabel, floatingLabel,
  floatingColor, value, defaultValue, onChange, onFocus, onBlur, disabled = false, id, ref, children: _ignored, ...props
}: TextFieldProps) {
  const { copy } = useUICopy();
  const { className, style, dataProps, rest } = useCommon(props);
  const generated = useId();
  const inputId = id ?? `${generated}-input`;
  const input = useRef<HTMLInputElement | null>(null);
  const controlled = value !== undefined;
  const [inner, setInner] = useState(String(defaultValue ?? ''));
  const [focused, setFocused] = useState(false);
  const current = controlled ? String(value ?? '') : inner;
  const empty = current === '';
  const floating = !!floatingLabel;

  const handleChange = (e: ChangeEvent<HTMLInputElement>) => {
    if (!controlled) setInner(e.target.value);
    onChange?.(e);
  };
  const clear = () => {
    if (!controlled) {
      setInner('');
      if (input.current) input.current.value = '';
    }
    input.current?.focus();
    onClear?.();
  };

  return (
    <span className={cx('kui-text-field', floating && 'kui-floating-field', fullWidth && 'kui-text-field-full', className)}
      style={{ ...floatingColorVars(floatingColor), ...style }}
      data-size={sizeAttr(size, 3)} data-invalid={flag(invalid)} data-disabled={flag(disabled)}
      data-floating={floating ? (focused || !empty ? 'true' : 'false') : undefined}
      data-focused={floating ? (focused ? 'true' : 'false') : undefined}
      data-has-left={floating ? (leftSlot ? 'true' : 'false') : undefined}>
      {floating && <FloatingLabel label={floatingLabel} htmlFor={inputId} />}
      {leftSlot && <span className="kui-text-field-slot">{leftSlot}</span>}
      <input {...rest} ref={mergeRefs(input, ref)} id={inputId} className="kui-text-field-input"
        data-testid={dataProps['data-testid']} aria-invalid={invalid || undefined} disabled={disabled}
        value={controlled ? current : undefined} defaultValue={controlled ? undefined : defaultValue}
        onChange={handleChange}
        onFocus={(e: FocusEvent<HTMLInputElement>) => { setFocused(true); onFocus?.(e); }}
        onBlur={(e: FocusEvent<HTMLInputElement>) => { setFocused(false); onBlur?.(e); }} />
      {clearable && !disabled && !empty && (
        <button type="button" className="kui-text-field-clear" aria-label={clearLabel ?? copy.common.clear}
          onMouseDown={(e) => e.preventDefault()} onClick={clear}>
          <LuX size={14} />
        </button>
      )}
      {rightSlot && <span className="kui-text-field-slot">{rightSlot}</span>}
    </span>
  );
}
