// The page's error for account operations, and how any rejection becomes one. Account commands
// reject with a structured object; everything else (the shell, a broken bridge) with plain text.

export type ErrorParamValue = string | number | boolean | null;
export type ErrorParams = Record<string, ErrorParamValue>;

export interface FieldError {
  path: Array<string | number>;
  code: string;
  message?: string;
  params?: ErrorParams;
}

export interface ApiErrorBody {
  code: string;
  message: string;
  params?: ErrorParams;
  fields?: FieldError[];
  request_id?: string;
}

export const GENERIC_ERROR_MESSAGE = 'Something went wrong. Please try again.';

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  declare readonly params?: ErrorParams;
  readonly fields: FieldError[];
  declare readonly requestId?: string;

  constructor(status: number, body: ApiErrorBody) {
    super(body.message);
    // An own property: the frozen prototype forbids assigning an inherited one.
    Object.defineProperty(this, 'name', { value: 'ApiError', enumerable: false, writable: true, configurable: true });
    this.status = status;
    this.code = body.code;
    if (body.params !== undefined) this.params = body.params;
    this.fields = body.fields ?? [];
    if (body.request_id !== undefined) this.requestId = body.request_id;
  }
}

/** A refusal the client makes itself, without asking the native side. */
export const localRefusal = (code: string, message: string) => new ApiError(501, { code, message });

/** Structural, so an error built by the sign-in kit's own code counts too. */
export function isApiError(value: unknown): value is ApiError {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return v.name === 'ApiError' && typeof v.status === 'number' && typeof v.code === 'string'
    && typeof v.message === 'string' && Array.isArray(v.fields);
}

const MAX_SAFE = 9007199254740991;
const CODE = /^[A-Za-z0-9_.:-]{1,128}$/;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function hasControl(text: string, allowed = ''): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if ((c < 32 || c === 127) && !allowed.includes(text[i])) return true;
  }
  return false;
}

const plainText = (value: unknown, min: number, max: number): value is string =>
  typeof value === 'string' && value.length >= min && value.length <= max && !hasControl(value);

const validCode = (value: unknown): value is string => typeof value === 'string' && CODE.test(value);

const validMessage = (value: unknown): value is string =>
  typeof value === 'string' && value.trim() !== '' && value.length <= 2048 && !hasControl(value, '\n\r\t');

function validParams(value: unknown): value is ErrorParams {
  if (!isRecord(value)) return false;
  const entries = Object.entries(value);
  if (entries.length > 32) return false;
  return entries.every(([key, v]) => plainText(key, 1, 128) && (
    v === null || typeof v === 'boolean'
    || (typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= MAX_SAFE)
    || plainText(v, 0, 512)));
}

const validPathElement = (value: unknown) =>
  plainText(value, 1, 128) || (Number.isInteger(value) && Math.abs(value as number) <= MAX_SAFE);

function validFieldError(value: unknown): boolean {
  if (!isRecord(value)) return false;
  return Array.isArray(value.path) && value.path.length <= 16 && value.path.every(validPathElement)
    && validCode(value.code)
    && (value.message === undefined || validMessage(value.message))
    && (value.params === undefined || validParams(value.params));
}

export interface NativeErrorObject {
  status: number;
  code: string;
  message: string;
  params?: ErrorParams;
  requestId?: string;
  fields?: FieldError[];
}

/** Lengths are UTF-16 units, as the page counts them. Keys beyond these are ignored. */
export function isNativeErrorObject(value: unknown): value is NativeErrorObject {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return Number.isInteger(v.status) && (v.status as number) >= 0 && (v.status as number) <= 599
    && validCode(v.code)
    && validMessage(v.message)
    && (v.params === undefined || validParams(v.params))
    && (v.requestId === undefined || plainText(v.requestId, 1, 256))
    && (v.fields === undefined || (Array.isArray(v.fields) && v.fields.length <= 64 && v.fields.every(validFieldError)));
}

function copyFieldError(field: FieldError): FieldError {
  const out: FieldError = { path: [...field.path], code: field.code };
  if (field.message !== undefined) out.message = field.message;
  if (field.params !== undefined) out.params = { ...field.params };
  return out;
}

/** The failure's own text when it has one; never shown on screen, only carried. */
export function rejectionMessage(value: unknown): string {
  if (value instanceof Error && value.message.trim() !== '') return value.message;
  if (typeof value === 'string' && value.trim() !== '') return value;
  return GENERIC_ERROR_MESSAGE;
}

export function toApiError(value: unknown): ApiError {
  if (value instanceof ApiError) return value;
  if (isNativeErrorObject(value)) {
    return new ApiError(value.status, {
      code: value.code,
      message: value.message,
      params: value.params === undefined ? undefined : { ...value.params },
      fields: (value.fields ?? []).map(copyFieldError),
      request_id: value.requestId,
    });
  }
  return new ApiError(0, { code: 'network_error', message: rejectionMessage(value) });
}
