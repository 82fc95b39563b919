// Every language's three copies, built once when the front end loads.
import { APP_COPY_EN, type AppCopy } from './app_en';
import { APP_COPY_RU } from './app_ru';
import { TABLE_LOCALES } from './app_rows';
import { AUTH_COPY_EN, AUTH_COPY_RU, type AuthCopy } from './auth_base';
import { mergeAuthCopy } from './merge';
import type { Locale } from './locales';
import { UI_COPIES, type UiCopy } from './ui_copy';
import { buildAppCopy, buildAuthCopy } from './build';
import { appCopyTable, authCopyTable } from './tables';

export interface LocaleCopies { app: AppCopy; auth: AuthCopy; ui: UiCopy }

function tableCopies(): Record<string, LocaleCopies> {
  return Object.fromEntries(TABLE_LOCALES.map((locale) => [locale, {
    app: buildAppCopy(appCopyTable, locale),
    auth: mergeAuthCopy(AUTH_COPY_EN, buildAuthCopy(authCopyTable, locale)),
    ui: UI_COPIES[locale],
  }]));
}

export const COPIES: Record<Locale, LocaleCopies> = {
  en: { app: APP_COPY_EN, auth: AUTH_COPY_EN, ui: UI_COPIES.en },
  ru: { app: APP_COPY_RU, auth: AUTH_COPY_RU, ui: UI_COPIES.ru },
  ...tableCopies(),
} as Record<Locale, LocaleCopies>;
