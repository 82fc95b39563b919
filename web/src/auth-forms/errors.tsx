// What the form shows for a failure. The kit carries its own structural error test, so an error
// made by any client passes as long as it has the shape.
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

export function FormErrorAlert({ error, fallback }: { error: unknown; fallback?: string }) {
  const copy = useAuthCopy();
  if (error === null || error === undefined) return null;
  return <Alert tone="danger"><span>{formErrorText(error, copy, fallback)}</span></Alert>;
}
