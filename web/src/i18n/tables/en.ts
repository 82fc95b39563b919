// English by table row: the source the translators work from.
import { APP_COPY_EN } from '../app_en';
import { APP_COPY_ROWS, type AppCopyRow } from '../app_rows';
import { AUTH_COPY_EN } from '../auth_base';
import { AUTH_COPY_ROWS, type AuthCopyRow } from '../auth_rows';
import type { LanguageTable } from '.';

function appRows(): Record<AppCopyRow, string> {
  const out: Record<string, string> = {};
  for (const [group, keys] of Object.entries(APP_COPY_ROWS)) {
    for (const [key, row] of Object.entries(keys)) {
      out[row] ??= (APP_COPY_EN as unknown as Record<string, Record<string, string>>)[group][key];
    }
  }
  out['channel.inputLevel'] = 'Input level {level}%';
  return out as Record<AppCopyRow, string>;
}

function authRows(): Record<AuthCopyRow, string> {
  const lookup = (path: string) =>
    path.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], AUTH_COPY_EN) as string;
  return Object.fromEntries(AUTH_COPY_ROWS.map((row) => [row, lookup(row)])) as Record<AuthCopyRow, string>;
}

export const englishTable: LanguageTable = { app: appRows(), auth: authRows() };
