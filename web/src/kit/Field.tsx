import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from 'react';
import { cx } from './class_names';
import { Text } from './layout';

export interface FieldProps {
  label?: ReactNode;
  helperText?: ReactNode;
  error?: ReactNode;
  required?: boolean;
  htmlFor?: string;
  className?: string;
  children: ReactElement;
}

type ControlProps = {
  id?: string; required?: boolean; 'aria-required'?: boolean; 'aria-invalid'?: boolean | 'true' | 'false';
  'aria-describedby'?: string; 'aria-labelledby'?: string;
};

/** Wires a label, helper and error to its one control through ids and ARIA. */
export function Field({ label, helperText, error, required = false, htmlFor, className, children }: FieldProps) {
  const generated = useId();
  const child = isValidElement<ControlProps>(children) ? children : null;
  const id = htmlFor ?? child?.props.id ?? `${generated}-control`;
  const labelId = `${id}-label`;
  const messageId = `${id}-message`;
  const hasMessage = !!error || !!helperText;

  const control = child && cloneElement(child as ReactElement<ControlProps>, {
    id,
    required: required || child.props.required,
    'aria-required': required || child.props['aria-required'] || undefined,
    'aria-invalid': error ? true : child.props['aria-invalid'],
    'aria-describedby': cx(child.props['aria-describedby'], hasMessage && messageId),
    'aria-labelledby': cx(child.props['aria-labelledby'], label ? labelId : undefined),
  });

  return (
    <div className={cx('kui-field', className)}>
      {label && (
        <label className="kui-field-label" htmlFor={id} id={labelId}>
          {label}
          {required && <span className="kui-field-required" aria-hidden="true">*</span>}
        </label>
      )}
      {control}
      {error ? (
        <Text id={messageId} className="kui-field-error" fs="12px" role="alert">{error}</Text>
      ) : helperText ? (
        <Text id={messageId} className="kui-field-helper" fs="12px">{helperText}</Text>
      ) : null}
    </div>
  );
}
