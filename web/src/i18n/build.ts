// Builds the copies of the nine table-translated languages from their translation tables.
import type { AppCopy } from './app_en';
import { APP_COPY_ROWS, type AppCopyRow, type TableLocale } from './app_rows';
import { AUTH_COPY_ROWS, type AuthCopyRow } from './auth_rows';

export type AppCopyTable = Record<AppCopyRow, Record<TableLocale, string>>;
export type AuthCopyTable = Record<AuthCopyRow, Record<TableLocale, string>>;

/** A nested object of texts, as the sign-in kit's copy overrides are. */
export interface CopyTree { [key: string]: string | CopyTree }

type RowsShape = { [G in keyof AppCopy]: { [K in keyof AppCopy[G]]: AppCopyRow } };
const ROWS: RowsShape = APP_COPY_ROWS;

export function buildAppCopy(table: AppCopyTable, locale: TableLocale): AppCopy {
  const text = (row: AppCopyRow) => table[row][locale];
  const groups = Object.entries(ROWS).map(([group, keys]) => [
    group,
    Object.fromEntries(Object.entries(keys).map(([key, row]) => [key, text(row as AppCopyRow)])),
  ]);
  const copy = Object.fromEntries(groups) as AppCopy;
  // These languages show no separate text for network failures.
  copy.common.networkError = copy.common.genericError;
  copy.settings.defaultDevice = `${text('common.default')} · {device}`;
  copy.channel.inputLevel = text('channel.inputLevel').replace('{level}', '{percent}');
  return copy;
}

export function buildAuthCopy(table: AuthCopyTable, locale: TableLocale): CopyTree {
  const root: CopyTree = {};
  for (const row of AUTH_COPY_ROWS) {
    const parts = row.split('.');
    let node = root;
    for (const part of parts.slice(0, -1)) {
      if (typeof node[part] !== 'object') node[part] = {};
      node = node[part] as CopyTree;
    }
    node[parts[parts.length - 1]] = table[row][locale];
  }
  return root;
}
