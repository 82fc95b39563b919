// The translation tables of the nine languages, assembled row by row from one file per language.
import { TABLE_LOCALES, type AppCopyRow, type TableLocale } from '../app_rows';
import { AUTH_COPY_ROWS, type AuthCopyRow } from '../auth_rows';
import type { AppCopyTable, AuthCopyTable } from '../build';
import { ar } from './ar';
import { fr } from './fr';
import { hy } from './hy';
import { ka } from './ka';
import { kk } from './kk';
import { pl } from './pl';
import { tr } from './tr';
import { uz } from './uz';
import { zh } from './zh';

export interface LanguageTable { app: Record<AppCopyRow, string>; auth: Record<AuthCopyRow, string> }

const LANGUAGES: Record<TableLocale, LanguageTable> = { ka, kk, uz, tr, zh, hy, fr, pl, ar };

const byLanguage = (pick: (table: LanguageTable) => string) =>
  Object.fromEntries(TABLE_LOCALES.map((locale) => [locale, pick(LANGUAGES[locale])])) as Record<TableLocale, string>;

export const appCopyTable = Object.fromEntries(
  (Object.keys(ka.app) as AppCopyRow[]).map((row) => [row, byLanguage((t) => t.app[row])]),
) as AppCopyTable;

export const authCopyTable = Object.fromEntries(
  AUTH_COPY_ROWS.map((row) => [row, byLanguage((t) => t.auth[row])]),
) as AuthCopyTable;
