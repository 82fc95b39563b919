// What a screen shows for a failure: never the failure's own message.
import type { AppCopy } from '../i18n/app_en';
import { isAuthErrorCode, type AuthCopy } from '../i18n/auth_base';
import { isApiError } from './errors';

export function authErrorText(error: unknown, common: AppCopy['common'], authCopy: AuthCopy): string {
  if (isApiError(error)) {
    if (isAuthErrorCode(error.code)) return authCopy.errors[error.code];
    if (error.code === 'network_error' || error.status === 0) return common.networkError;
  }
  return common.genericError;
}
