// Each language's three copies, built the first time the language is shown, so that start-up
// builds one language's instead of nine tables' worth.
import { APP_COPY_EN, type AppCopy } from './app_en';
import { APP_COPY_RU } from './app_ru';
import { AUTH_COPY_EN, AUTH_COPY_RU, type AuthCopy } from './auth_base';
import { mergeAuthCopy } from './merge';
import type { Locale } from './locales';
import type { TableLocale } from './app_rows';
import { UI_COPIES, type UiCopy } from './ui_copy';
import { buildAppCopy, buildAuthCopy } from './build';
import { appCopyTable, authCopyTable } from './tables';

export interface LocaleCopies { app: AppCopy; auth: AuthCopy; ui: UiCopy }

const built = new Map<Locale, LocaleCopies>();

function build(locale: Locale): LocaleCopies {
  if (locale === 'en') return { app: APP_COPY_EN, auth: AUTH_COPY_EN, ui: UI_COPIES.en };
  if (locale === 'ru') return { app: APP_COPY_RU, auth: AUTH_COPY_RU, ui: UI_COPIES.ru };
  return {
    app: buildAppCopy(appCopyTable, locale as TableLocale),
    auth: mergeAuthCopy(AUTH_COPY_EN, buildAuthCopy(authCopyTable, locale as TableLocale)),
    ui: UI_COPIES[locale],
  };
}

/** The copies of `locale`, the same objects on every call. */
export function copiesOf(locale: Locale): LocaleCopies {
  let copies = built.get(locale);
  if (!copies) built.set(locale, (copies = build(locale)));
  return copies;
}
