// The JSON the native account and update commands answer with, as the page reads it.

export type AuthPhase = 'bootstrapping' | 'authenticated' | 'authorizing' | 'error' | 'signedOut';

/** The signed-in user's profile: whatever the account service sent, checked natively. */
export type AuthProfile = Record<string, unknown>;

export interface AuthSnapshot {
  phase: AuthPhase;
  profile: AuthProfile | null;
  message: string | null;
}

export type OAuthProvider = 'google' | 'github' | 'yandex';

export interface AuthMethods {
  email_password_allowed: boolean;
  allowed_oauth_providers: string[];
  oauth_client_ids?: Record<string, string>;
  country_known: boolean;
  allowed_email_domains?: string[];
}

export interface LegalDocument {
  documentSlug: string;
  title: string;
  version: string;
  language: string;
  requiredForRegistration: boolean;
}

export interface LegalAcceptance {
  documentSlug: string;
  version: string;
  language: 'en' | 'ru';
}

export interface PasswordResetConfirmRequest {
  email: string;
  code: string;
  password: string;
}

export interface UpdateSnapshot {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

export interface AudioEndpoint {
  id: string;
  name: string;
  isDefault: boolean;
  channels?: number;
  sampleRate?: number;
  monitoredOutputId: string | null;
  excludesCurrentProcessAudio: boolean;
}

export interface AudioDeviceInventory {
  inputs: AudioEndpoint[];
  outputs: AudioEndpoint[];
  systemSources: AudioEndpoint[];
}
