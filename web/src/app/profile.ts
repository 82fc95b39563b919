// The current-user entry: how account snapshots change it, and the name a profile is shown by.
import type { QueryClient } from '@tanstack/react-query';
import { setCurrentUser } from '@kelvara/auth-forms';
import type { AuthProfile, AuthSnapshot } from '../bridge';

export function applyAuthSnapshot(client: QueryClient, snapshot: Pick<AuthSnapshot, 'phase' | 'profile'>): void {
  if (snapshot.phase === 'authenticated' && snapshot.profile) {
    setCurrentUser(client, snapshot.profile);
  } else if (snapshot.phase === 'signedOut' || snapshot.phase === 'error') {
    setCurrentUser(client, null);
  }
}

const NAME_KEYS = ['name', 'first_name', 'preferred_username', 'username', 'email'];

export function profileDisplayName(profile: AuthProfile | null | undefined, fallback: string): string {
  for (const key of NAME_KEYS) {
    const value = profile?.[key];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return fallback;
}
