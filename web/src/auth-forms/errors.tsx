// What the form shows for a failure. The kit carries its own structural error test, so an error
// made by any client passes as long as it has the shape.
import { useEffect, useId, useRef } from 'react';
import { Alert } from '../kit';
import { isAuthErrorCode, type AuthCopy } from '../i18n';
import { useAuthCopy } from './copy';

export interface ApiErrorLike { name: 'ApiError'; status: number; code: string; message: string; fields: unknown[] }

export function isApiError(value: unknown): value is ApiErrorLike {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return v.name === 'ApiError' && typeof v.status === 'number' && typeof v.code === 'string'
    && typeof v.message === 'string' && Array.isArray(v.fields);
}

export function formErrorText(error: unknown, copy: AuthCopy, fallback: string = copy.common.error): string {
  if (isApiError(error)) return isAuthErrorCode(error.code) ? copy.errors[error.code] : fallback;
  if (error instanceof Error) return error.message;
  return fallback;
}

/** With `takeFocus`, each new error takes the focus, so a keyboard user goes on from what went
 *  wrong instead of from the page's start (the button that sent the form is disabled meanwhile).
 *  The notice is named by its own words: a screen reader speaks a focused node's name, and an
 *  unnamed one only as its role. */
export function FormErrorAlert({ error, fallback, takeFocus = false }: { error: unknown; fallback?: string; takeFocus?: boolean }) {
  const copy = useAuthCopy();
  const alert = useRef<HTMLDivElement | null>(null);
  const textId = useId();
  useEffect(() => {
    if (takeFocus && error !== null && error !== undefined) alert.current?.focus({ preventScroll: false });
  }, [error, takeFocus]);
  if (error === null || error === undefined) return null;
  return (
    <Alert ref={alert} tone="danger" tabIndex={takeFocus ? -1 : undefined} aria-labelledby={textId} testId="form-error">
      <span id={textId}>{formErrorText(error, copy, fallback)}</span>
    </Alert>
  );
}
