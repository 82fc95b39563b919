import { useLayoutEffect, useRef, type ChangeEvent, type InputHTMLAttributes, type ReactNode, type Ref } from 'react';
import { LuCheck, LuMinus } from 'react-icons/lu';
import { cx, flag } from './class_names';
import { useControllableState } from './hooks/controllable';
import { mergeRefs } from './slot';

export type CheckedState = boolean | 'indeterminate';

type NativeCheckbox = Omit<InputHTMLAttributes<HTMLInputElement>, 'checked' | 'defaultChecked' | 'onChange' | 'type' | 'children'>;

export interface CheckboxProps extends NativeCheckbox {
  label?: ReactNode;
  children?: ReactNode;
  checked?: CheckedState;
  defaultChecked?: CheckedState;
  onChange?: (event: ChangeEvent<HTMLInputElement>) => void;
  onCheckedChange?: (checked: boolean) => void;
  testId?: string;
  ref?: Ref<HTMLInputElement>;
}

function useCheckedState(props: CheckboxProps) {
  return useControllableState<CheckedState>({ value: props.checked, defaultValue: props.defaultChecked ?? false });
}

export function Checkbox(props: CheckboxProps) {
  const { label, children, checked: _c, defaultChecked: _d, onChange, onCheckedChange, disabled, className, testId, ref, ...input } = props;
  const [checked, setChecked] = useCheckedState(props);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const indeterminate = checked === 'indeterminate';
  useLayoutEffect(() => { if (inputRef.current) inputRef.current.indeterminate = indeterminate; }, [indeterminate]);

  const handle = (e: ChangeEvent<HTMLInputElement>) => {
    setChecked(e.target.checked);
    onChange?.(e);
    onCheckedChange?.(e.target.checked);
  };
  const text = label ?? children;
  return (
    <label className={cx('kui-checkbox', className)} data-checked={flag(checked === true)}
      data-indeterminate={flag(indeterminate)} data-disabled={flag(disabled)}>
      <input {...input} ref={mergeRefs(inputRef, ref)} type="checkbox" className="kui-visually-hidden"
        checked={checked === true} disabled={disabled} onChange={handle} data-testid={testId} />
      <span className="kui-checkbox-box" aria-hidden="true">
        <LuCheck size={13} className="kui-checkbox-check" />
        <LuMinus size={13} className="kui-checkbox-minus" />
      </span>
      {text !== undefined && text !== null && <span>{text}</span>}
    </label>
  );
}

export interface SwitchProps extends Omit<CheckboxProps, 'checked' | 'defaultChecked'> {
  checked?: boolean;
  defaultChecked?: boolean;
}

export function Switch(props: SwitchProps) {
  const { label, children, checked: _c, defaultChecked: _d, onChange, onCheckedChange, disabled, className, testId, ref, ...input } = props;
  const [checked, setChecked] = useControllableState<boolean>({ value: props.checked, defaultValue: props.defaultChecked ?? false });
  const handle = (e: ChangeEvent<HTMLInputElement>) => {
    setChecked(e.target.checked);
    onChange?.(e);
    onCheckedChange?.(e.target.checked);
  };
  const text = label ?? children;
  return (
    <label className={cx('kui-switch', className)} data-checked={flag(checked)} data-disabled={flag(disabled)}>
      <input {...input} ref={ref} type="checkbox" role="switch" className="kui-visually-hidden" checked={checked}
        disabled={disabled} onChange={handle} data-testid={testId} />
      <span className="kui-switch-track" aria-hidden="true"><span className="kui-switch-thumb" /></span>
      {text !== undefined && text !== null && <span>{text}</span>}
    </label>
  );
}
