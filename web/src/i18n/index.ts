// The interface languages and every text the screens show.
export { APP_COPY_EN, type AppCopy } from './app_en';
export { APP_COPY_RU } from './app_ru';
export {
  AUTH_COPY_EN, AUTH_COPY_RU, AUTH_COPY_BASE, AUTH_ERROR_CODES, isAuthErrorCode, type AuthCopy, type AuthErrorCode,
} from './auth_base';
export { mergeAuthCopy, type AuthCopyOverrides } from './merge';
export { AppI18nProvider, useAppI18n, type AppI18nValue } from './AppI18nProvider';
export { LanguageMenu } from './LanguageMenu';
export { format, type FormatValues } from './format';
export { formatIsolated } from './isolate';
export {
  LOCALES, LOCALE_LABELS, LOCALE_STORAGE_KEY, kitLocale, localeDirection, normalizeLocaleTag, resolveInitialLocale,
  storeLocale, type Direction, type Locale,
} from './locales';
export { copiesOf, type LocaleCopies } from './copies';
export { UI_COPIES, type UiCopy } from './ui_copy';
