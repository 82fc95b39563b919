// The sign-in kit's texts: its English and Russian tables with the caller's overrides laid over.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { AUTH_COPY_BASE, AUTH_COPY_EN, mergeAuthCopy, type AuthCopy, type AuthCopyOverrides } from '../i18n';

export type AuthLocale = 'en' | 'ru';

const AuthCopyContext = createContext<AuthCopy>(AUTH_COPY_EN);

export function AuthCopyProvider({ locale, overrides, children }: {
  locale: AuthLocale; overrides?: AuthCopyOverrides | null; children?: ReactNode;
}) {
  const copy = useMemo(() => mergeAuthCopy(AUTH_COPY_BASE[locale] ?? AUTH_COPY_EN, overrides), [locale, overrides]);
  return <AuthCopyContext.Provider value={copy}>{children}</AuthCopyContext.Provider>;
}

export const useAuthCopy = (): AuthCopy => useContext(AuthCopyContext);
