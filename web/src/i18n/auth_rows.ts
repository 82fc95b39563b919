// The rows of the sign-in kit's translation table: dotted paths into its copy, form texts first,
// then one per recognised error code.
export const AUTH_COPY_ROWS = [
  'common.email', 'common.password', 'common.error', 'common.backToLogin',
  'login.username', 'login.submit', 'login.submitting', 'login.forgot', 'login.register',
  'register.username', 'register.firstName', 'register.lastName', 'register.submit', 'register.submitting', 'register.login',
  'forgot.submit', 'forgot.submitting', 'forgot.sent',
  'reset.code', 'reset.newPassword', 'reset.submit', 'reset.submitting', 'reset.success',
  'verify.code', 'verify.submit', 'verify.submitting', 'verify.resend', 'verify.resending',
  'change.currentPassword', 'change.newPassword', 'change.repeatPassword', 'change.submit', 'change.submitting', 'change.mismatch',
  'oauth.signInWith', 'oauth.providers.github', 'oauth.providers.google', 'oauth.providers.yandex',
  'legal.title', 'legal.description', 'legal.acceptPrefix', 'legal.version', 'legal.optional', 'legal.confirm', 'legal.cancel',
  'errors.invalid_credentials', 'errors.not_authenticated', 'errors.session_expired', 'errors.session_invalid',
  'errors.user_inactive', 'errors.auth_rate_limited', 'errors.email_taken', 'errors.username_taken',
  'errors.username_invalid', 'errors.email_missing', 'errors.email_domain_not_allowed', 'errors.country_not_supported',
  'errors.refresh_token_missing', 'errors.refresh_token_invalid', 'errors.refresh_token_reused',
  'errors.refresh_token_expired', 'errors.password_reset_rate_limited', 'errors.password_reset_code_invalid',
  'errors.password_reset_attempts_exceeded', 'errors.verification_resend_too_soon', 'errors.verification_code_invalid',
  'errors.verification_attempts_exceeded', 'errors.current_password_invalid', 'errors.new_password_matches_current',
  'errors.oauth_provider_not_supported', 'errors.oauth_provider_not_enabled', 'errors.oauth_provider_not_allowed',
  'errors.oauth_account_link_required', 'errors.oauth_code_exchange_failed', 'errors.oauth_provider_unavailable',
  'errors.oauth_provider_timeout', 'errors.oauth_userinfo_failed', 'errors.oauth_access_token_missing',
  'errors.oauth_origin_not_allowed', 'errors.oauth_redirect_uri_not_allowed', 'errors.oauth_email_missing',
  'errors.oauth_scope_invalid', 'errors.oauth2_client_token_required', 'errors.oauth2_client_token_not_allowed',
  'errors.oauth2_client_token_invalid', 'errors.oauth2_insufficient_scope', 'errors.csrf_header_missing',
] as const;

export type AuthCopyRow = (typeof AUTH_COPY_ROWS)[number];
