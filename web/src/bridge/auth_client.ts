// The account client the sign-in kit and the app shell use. Account commands fail only with
// `ApiError`; the refusals made here never reach the native side.
import { invokeCommand } from './core';
import { ApiError, localRefusal, toApiError } from './errors';
import { SITE_ORIGIN } from './site';
import type { AuthMethods, AuthProfile, LegalAcceptance, PasswordResetConfirmRequest } from './types';

export async function invokeAuthCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invokeCommand<T>(name, args);
  } catch (error) {
    throw toApiError(error);
  }
}

const SLUG = /^[a-z0-9-]{1,128}$/;
const MAX_ACCEPTANCES = 16;
const ACCEPTANCE_KEYS = ['document_slug', 'language', 'version'];

const invalidRequest = (message: string) => new ApiError(400, { code: 'invalid_native_request', message });
const UNSUPPORTED_FIELDS = 'The authentication payload contains unsupported fields.';
const INVALID_CONSENT = 'The legal consent payload is invalid.';

function toAcceptance(entry: unknown): LegalAcceptance | null {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return null;
  const keys = Object.keys(entry).sort();
  if (keys.length !== ACCEPTANCE_KEYS.length || keys.some((k, i) => k !== ACCEPTANCE_KEYS[i])) return null;
  const { document_slug: slug, version, language } = entry as Record<string, unknown>;
  if (typeof slug !== 'string' || !SLUG.test(slug)) return null;
  if (typeof version !== 'string' || version.trim() === '' || version.length > 64) return null;
  if (language !== 'en' && language !== 'ru') return null;
  return { documentSlug: slug, version, language };
}

/** The sign-in kit's extra payload as the native login request's consent list. */
export function toLegalAcceptances(extra?: Record<string, unknown> | null): LegalAcceptance[] {
  if (extra === undefined || extra === null) return [];
  if (Object.keys(extra).some((key) => key !== 'accepted_legal_documents')) throw invalidRequest(UNSUPPORTED_FIELDS);
  const list = extra.accepted_legal_documents;
  if (list === undefined) return [];
  if (!Array.isArray(list) || list.length > MAX_ACCEPTANCES) throw invalidRequest(INVALID_CONSENT);
  return list.map((entry) => {
    const acceptance = toAcceptance(entry);
    if (!acceptance) throw invalidRequest(INVALID_CONSENT);
    return acceptance;
  });
}

export interface LoginResult { user: AuthProfile }

const EMAIL_UNAVAILABLE: [string, string] = [
  'native_email_verification_unavailable', 'Email verification is not available from this screen.',
];

export class NativeAuthClient {
  async methods(origin?: string): Promise<AuthMethods> {
    if (origin !== undefined && origin !== SITE_ORIGIN) {
      throw localRefusal('oauth_origin_not_allowed', 'The authentication origin is not allowed.');
    }
    return invokeAuthCommand<AuthMethods>('auth_methods');
  }

  me(): Promise<AuthProfile> {
    return invokeAuthCommand<AuthProfile>('auth_me');
  }

  async login(username: string, password: string, extra?: Record<string, unknown> | null): Promise<LoginResult> {
    const acceptedLegalDocuments = toLegalAcceptances(extra);
    const user = await invokeAuthCommand<AuthProfile>('auth_login', {
      request: { username, password, acceptedLegalDocuments },
    });
    return { user };
  }

  async register(_data?: unknown): Promise<never> {
    throw localRefusal('native_registration_unavailable', 'Account creation is not available in this desktop build.');
  }

  async refresh(): Promise<LoginResult> {
    return { user: await invokeAuthCommand<AuthProfile>('auth_refresh') };
  }

  async logout(): Promise<null> {
    await invokeAuthCommand('auth_logout');
    return null;
  }

  async requestPasswordReset(email: string): Promise<null> {
    await invokeAuthCommand('auth_password_reset_request', { email });
    return null;
  }

  async confirmPasswordReset(request: PasswordResetConfirmRequest): Promise<null> {
    await invokeAuthCommand('auth_password_reset_confirm', { request });
    return null;
  }

  async sendVerificationCode(_data?: unknown): Promise<never> {
    throw localRefusal(...EMAIL_UNAVAILABLE);
  }

  async confirmEmail(_data?: unknown): Promise<never> {
    throw localRefusal(...EMAIL_UNAVAILABLE);
  }

  async oauthCallback(_provider?: string, _payload?: unknown): Promise<never> {
    throw localRefusal('native_oauth_callback_owned_by_shell', 'OAuth callbacks are handled by the secure desktop transport.');
  }
}

/** The page's one client. */
export const nativeAuthClient = new NativeAuthClient();
