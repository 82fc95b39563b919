// The interface languages, and how the starting one is chosen and remembered.

export const LOCALES = ['en', 'ru', 'ka', 'kk', 'uz', 'tr', 'zh', 'hy', 'fr', 'pl', 'ar'] as const;
export type Locale = (typeof LOCALES)[number];
export type Direction = 'ltr' | 'rtl';

/** Each language by its own name, in menu order. */
export const LOCALE_LABELS: Record<Locale, string> = {
  en: 'English', ru: 'Русский', ka: 'ქართული', kk: 'Қазақша', uz: 'O‘zbekcha', tr: 'Türkçe', zh: '中文',
  hy: 'Հայերեն', fr: 'Français', pl: 'Polski', ar: 'العربية',
};

export const LOCALE_STORAGE_KEY = 'kelvara-tolkaro:locale';

export const localeDirection = (locale: Locale): Direction => (locale === 'ar' ? 'rtl' : 'ltr');

/** Only Russian reaches the two kits as itself; every other language rides on English. */
export const kitLocale = (locale: Locale): 'en' | 'ru' => (locale === 'ru' ? 'ru' : 'en');

const isLocale = (value: string): value is Locale => (LOCALES as readonly string[]).includes(value);

export function normalizeLocaleTag(tag: unknown): Locale | null {
  if (typeof tag !== 'string') return null;
  const cleaned = tag.trim().toLowerCase().replaceAll('_', '-');
  if (cleaned === '') return null;
  const primary = cleaned.split('-')[0];
  return isLocale(primary) ? primary : null;
}

function storedLocale(): Locale | null {
  try {
    return normalizeLocaleTag(window.localStorage.getItem(LOCALE_STORAGE_KEY));
  } catch {
    return null;
  }
}

export function browserLanguages(nav: Pick<Navigator, 'languages' | 'language'> = navigator): readonly string[] {
  return nav.languages && nav.languages.length > 0 ? nav.languages : [nav.language];
}

export function resolveInitialLocale(languages: readonly string[] = browserLanguages()): Locale {
  const stored = storedLocale();
  if (stored) return stored;
  for (const tag of languages) {
    const found = normalizeLocaleTag(tag);
    if (found) return found;
  }
  return 'en';
}

/** A preference that cannot be written is simply forgotten. */
export function storeLocale(locale: Locale): void {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // The switch still holds for the rest of the run.
  }
}
