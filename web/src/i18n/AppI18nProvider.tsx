import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { AppCopy } from './app_en';
import type { AuthCopy } from './auth_base';
import { copiesOf } from './copies';
import { format, type FormatValues } from './format';
import { localeDirection, resolveInitialLocale, storeLocale, type Direction, type Locale } from './locales';
import type { UiCopy } from './ui_copy';

export interface AppI18nValue {
  app: AppCopy;
  auth: AuthCopy;
  ui: UiCopy;
  locale: Locale;
  direction: Direction;
  setLocale: (locale: Locale) => void;
  format: (template: string, values?: FormatValues) => string;
}

const AppI18nContext = createContext<AppI18nValue | null>(null);

export function AppI18nProvider({ children, initialLocale }: { children?: ReactNode; initialLocale?: Locale }) {
  const [locale, setLocaleState] = useState<Locale>(() => initialLocale ?? resolveInitialLocale());
  const direction = localeDirection(locale);

  useEffect(() => {
    document.documentElement.lang = locale;
    document.documentElement.dir = direction;
  }, [locale, direction]);

  const setLocale = useCallback((next: Locale) => {
    storeLocale(next);
    setLocaleState(next);
  }, []);

  const value = useMemo<AppI18nValue>(() => ({
    ...copiesOf(locale), locale, direction, setLocale, format,
  }), [locale, direction, setLocale]);

  return <AppI18nContext.Provider value={value}>{children}</AppI18nContext.Provider>;
}

export function useAppI18n(): AppI18nValue {
  const value = useContext(AppI18nContext);
  if (!value) throw new Error('useAppI18n must be used inside AppI18nProvider');
  return value;
}
