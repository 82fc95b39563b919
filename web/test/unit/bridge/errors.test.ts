import { describe, expect, it } from 'vitest';
import { ApiError, isApiError, isNativeErrorObject, toApiError } from '../../../src/bridge/errors';

const base = { status: 409, code: 'oauth_authorization_in_progress', message: 'Cancel or retry the current authorization attempt first.' };
const field = (extra: Record<string, unknown> = {}) => ({ path: ['request', 'username'], code: 'required', ...extra });

describe('isNativeErrorObject', () => {
  const accepted: Array<[string, unknown]> = [
    ['the minimal object', base],
    ['status 0 and 599', { ...base, status: 599 }],
    ['a message with line feeds, returns and tabs', { ...base, message: 'one\ntwo\r\n\tthree' }],
    ['params at every limit', {
      ...base,
      params: { ...Object.fromEntries(Array.from({ length: 31 }, (_, i) => [`k${i}`, i])), max: 9007199254740991 },
    }],
    ['a 512-character param text', { ...base, params: { text: 'x'.repeat(512), none: null, yes: true } }],
    ['a request id', { ...base, requestId: 'req-1' }],
    ['64 fields with 16-element paths', {
      ...base, fields: Array.from({ length: 64 }, () => field({ path: Array.from({ length: 16 }, (_, i) => (i % 2 ? i : 'p')) })),
    }],
    ['a field with message and params', { ...base, fields: [field({ message: 'Required.', params: { min: 1 } })] }],
    ['unknown keys at both levels', { ...base, extra: 1, fields: [field({ extra: 2 })] }],
  ];
  it.each(accepted)('accepts %s', (_name, value) => {
    expect(isNativeErrorObject(value)).toBe(true);
  });

  const rejected: Array<[string, unknown]> = [
    ['null', null],
    ['a text', 'Command x not found'],
    ['status 600', { ...base, status: 600 }],
    ['status 12.5', { ...base, status: 12.5 }],
    ['status -1', { ...base, status: -1 }],
    ['a status given as text', { ...base, status: '409' }],
    ['a code with a space', { ...base, code: 'bad code' }],
    ['a 129-character code', { ...base, code: 'c'.repeat(129) }],
    ['a blank message', { ...base, message: '   ' }],
    ['a message with a form feed', { ...base, message: 'page\fbreak' }],
    ['a 2049-character message', { ...base, message: 'm'.repeat(2049) }],
    ['params 2^53', { ...base, params: { n: 9007199254740992 } }],
    ['a 513-character param text', { ...base, params: { text: 'x'.repeat(513) } }],
    ['a param text with a control character', { ...base, params: { text: 'a\nb' } }],
    ['a nested param value', { ...base, params: { nested: { a: 1 } } }],
    ['params as a list', { ...base, params: [1] }],
    ['33 params', { ...base, params: Object.fromEntries(Array.from({ length: 33 }, (_, i) => [`k${i}`, i])) }],
    ['an empty request id', { ...base, requestId: '' }],
    ['a 257-character request id', { ...base, requestId: 'r'.repeat(257) }],
    ['65 fields', { ...base, fields: Array.from({ length: 65 }, () => field()) }],
    ['a 17-element path', { ...base, fields: [field({ path: Array.from({ length: 17 }, () => 'p') })] }],
    ['a fractional path element', { ...base, fields: [field({ path: [1.5] })] }],
    ['a field without code', { ...base, fields: [{ path: [] }] }],
    ['a field with a blank message', { ...base, fields: [field({ message: ' ' })] }],
    ['fields as an object', { ...base, fields: {} }],
  ];
  it.each(rejected)('rejects %s', (_name, value) => {
    expect(isNativeErrorObject(value)).toBe(false);
  });
});

describe('toApiError', () => {
  it('returns an ApiError instance unchanged', () => {
    const error = new ApiError(401, { code: 'not_authenticated', message: 'Sign in to continue.' });
    expect(toApiError(error)).toBe(error);
  });

  it('keeps what the native side sent, with an empty field list when none came', () => {
    const error = toApiError(base);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: 'ApiError', status: 409, code: base.code, message: base.message, fields: [] });
    expect('params' in error).toBe(false);
    expect('requestId' in error).toBe(false);
    const full = toApiError({ ...base, params: { a: 1 }, requestId: 'r1', fields: [field({ junk: 1 })], junk: true });
    expect(full).toMatchObject({ params: { a: 1 }, requestId: 'r1', fields: [{ path: ['request', 'username'], code: 'required' }] });
    expect(full.fields[0]).not.toHaveProperty('junk');
  });

  const network: Array<[string, unknown, string]> = [
    ['a shell text', 'Command x not found', 'Command x not found'],
    ['an error object', new Error('socket closed'), 'socket closed'],
    ['an error with a blank message', new Error('  '), 'Something went wrong. Please try again.'],
    ['a blank text', '  ', 'Something went wrong. Please try again.'],
    ['a malformed native object', { ...base, status: 600 }, 'Something went wrong. Please try again.'],
    ['undefined', undefined, 'Something went wrong. Please try again.'],
  ];
  it.each(network)('turns %s into a network error', (_name, value, message) => {
    expect(toApiError(value)).toMatchObject({ status: 0, code: 'network_error', message, fields: [] });
  });
});

describe('isApiError', () => {
  it('is structural', () => {
    expect(isApiError(toApiError('x'))).toBe(true);
    expect(isApiError({ name: 'ApiError', status: 1, code: 'c', message: 'm', fields: [] })).toBe(true);
    expect(isApiError({ name: 'ApiError', status: 1, code: 'c', message: 'm' })).toBe(false);
    expect(isApiError(new Error('x'))).toBe(false);
    expect(isApiError(null)).toBe(false);
  });
});
