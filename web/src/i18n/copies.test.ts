import { describe, expect, it } from 'vitest';
import { APP_COPY_EN } from './app_en';
import { APP_COPY_ROWS, TABLE_LOCALES } from './app_rows';
import { AUTH_COPY_EN } from './auth_base';
import { AUTH_COPY_ROWS } from './auth_rows';
import { COPIES } from './copies';
import { LOCALES } from './locales';
import { appCopyTable, authCopyTable } from './tables';

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ''): Array<[string, string]> {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : leaves(value, `${prefix}${key}.`));
}

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z][A-Za-z0-9]*\}/g)].map((m) => m[0]).sort();

const englishApp = new Map(leaves(APP_COPY_EN as unknown as Tree));
const englishAuth = new Map(leaves(AUTH_COPY_EN as unknown as Tree));

describe.each(LOCALES)('the %s copies', (locale) => {
  const copies = COPIES[locale];

  it('have exactly the English keys, none empty, with the English placeholders', () => {
    for (const [english, copy] of [[englishApp, copies.app], [englishAuth, copies.auth]] as const) {
      const own = new Map(leaves(copy as unknown as Tree));
      expect([...own.keys()]).toEqual([...english.keys()]);
      for (const [key, text] of own) {
        expect(text.trim(), `${locale} ${key}`).not.toBe('');
        expect(placeholders(text), `${locale} ${key}`).toEqual(placeholders(english.get(key)!));
      }
    }
  });

  it('give the kit its ten texts', () => {
    expect(Object.keys(copies.ui.common)).toHaveLength(10);
    expect(Object.values(copies.ui.common).every((text) => text.trim() !== '')).toBe(true);
  });
});

describe('the translation tables', () => {
  it('name every application text and sign-in kit text', () => {
    expect(new Set(leaves(APP_COPY_ROWS as unknown as Tree).map(([key]) => key))).toEqual(new Set(englishApp.keys()));
    expect([...AUTH_COPY_ROWS].sort()).toEqual([...englishAuth.keys()].sort());
    expect(Object.keys(appCopyTable)).toHaveLength(102);
    expect(Object.keys(authCopyTable)).toHaveLength(87);
    for (const table of [appCopyTable, authCopyTable]) {
      for (const row of Object.values(table)) expect(Object.keys(row).sort()).toEqual([...TABLE_LOCALES].sort());
    }
  });
});
