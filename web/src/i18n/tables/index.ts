// The translation tables of the nine languages, assembled row by row from one file per language.
import { TABLE_LOCALES, type AppCopyRow, type TableLocale } from '../app_rows';
import { AUTH_COPY_ROWS, type AuthCopyRow } from '../auth_rows';
import type { AppCopyTable, AuthCopyTable } from '../build';
import { englishTable } from './en';

export interface LanguageTable { app: Record<AppCopyRow, string>; auth: Record<AuthCopyRow, string> }

const LANGUAGES: Record<TableLocale, LanguageTable> = {
  ka: englishTable, kk: englishTable, uz: englishTable, tr: englishTable, zh: englishTable,
  hy: englishTable, fr: englishTable, pl: englishTable, ar: englishTable,
};

const byLanguage = (pick: (table: LanguageTable) => string) =>
  Object.fromEntries(TABLE_LOCALES.map((locale) => [locale, pick(LANGUAGES[locale])])) as Record<TableLocale, string>;

export const appCopyTable = Object.fromEntries(
  (Object.keys(englishTable.app) as AppCopyRow[]).map((row) => [row, byLanguage((t) => t.app[row])]),
) as AppCopyTable;

export const authCopyTable = Object.fromEntries(
  AUTH_COPY_ROWS.map((row) => [row, byLanguage((t) => t.auth[row])]),
) as AuthCopyTable;
