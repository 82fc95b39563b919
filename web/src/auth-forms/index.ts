// The sign-in form kit: client provider and hooks, the password form with its provider buttons
// and legal-consent gate, the copy provider and the form's error notice.
export {
  AuthProvider, setCurrentUser, useAuthClient, useCurrentUser, useLogin, CURRENT_USER_QUERY_KEY, type AuthClient, type LoginVariables,
} from './client';
export { AuthCopyProvider, useAuthCopy, type AuthLocale } from './copy';
export { FormErrorAlert, formErrorText, isApiError } from './errors';
export {
  buildConsentPayload, DEFAULT_CONSENT_STORAGE_KEY, LegalConsentDialog, readConsentRecord, useLegalConsent, writeConsentRecord,
  type ConsentDocument, type LegalConsentOptions, type LegalConsentRecord,
} from './consent';
export { LoginForm, type AuthMethodsLike, type LoginFormProps } from './LoginForm';
export { OAuthButtons, type AuthorizeHandler, type OAuthButtonProps, type OAuthButtonsOptions, type OAuthButtonsProps } from './OAuthButtons';
export { AUTH_ERROR_CODES, isAuthErrorCode, type AuthCopy } from '../i18n';
