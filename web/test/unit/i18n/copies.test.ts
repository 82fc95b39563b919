import { describe, expect, it } from 'vitest';
import { APP_COPY_EN } from '../../../src/i18n/app_en';
import { APP_COPY_ROWS, TABLE_LOCALES } from '../../../src/i18n/app_rows';
import { AUTH_COPY_EN } from '../../../src/i18n/auth_base';
import { AUTH_COPY_ROWS } from '../../../src/i18n/auth_rows';
import { copiesOf } from '../../../src/i18n/copies';
import { LOCALES, type Locale } from '../../../src/i18n/locales';
import { appCopyTable, authCopyTable } from '../../../src/i18n/tables';
import { englishTable } from '../../../src/i18n/tables/en';

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ''): Array<[string, string]> {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : leaves(value, `${prefix}${key}.`));
}

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z][A-Za-z0-9]*\}/g)].map((m) => m[0]).sort();

const englishApp = new Map(leaves(APP_COPY_EN as unknown as Tree));
const englishAuth = new Map(leaves(AUTH_COPY_EN as unknown as Tree));

describe.each(LOCALES)('the %s copies', (locale) => {
  const copies = copiesOf(locale);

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
    expect(Object.keys(appCopyTable)).toHaveLength(103);
    expect(Object.keys(authCopyTable)).toHaveLength(87);
    for (const table of [appCopyTable, authCopyTable]) {
      for (const row of Object.values(table)) expect(Object.keys(row).sort()).toEqual([...TABLE_LOCALES].sort());
    }
  });
});

describe('the translated languages', () => {
  const SCRIPTS: Array<[string, RegExp]> = [
    ['ka', /\p{Script=Georgian}/u], ['hy', /\p{Script=Armenian}/u], ['ar', /\p{Script=Arabic}/u],
    ['kk', /\p{Script=Cyrillic}/u], ['zh', /\p{Script=Han}/u], ['ru', /\p{Script=Cyrillic}/u],
  ];
  it.each(SCRIPTS)('%s is written in its own script', (locale, script) => {
    const copies = copiesOf(locale as Locale);
    const texts = [...leaves(copies.app as unknown as Tree), ...leaves(copies.auth as unknown as Tree)]
      .filter(([key]) => !key.startsWith('oauth.providers.'));
    // Only the word for an e-mail address may stay in Latin letters, as the Russian copy writes it.
    const foreign = texts.filter(([, text]) => !script.test(text)).map(([key]) => key);
    expect(foreign.filter((key) => key !== 'common.email')).toEqual([]);
  });

  it.each(TABLE_LOCALES)('%s differs from English in nearly every text', (locale) => {
    const copies = copiesOf(locale);
    const same = leaves(copies.app as unknown as Tree).filter(([key, text]) => englishApp.get(key) === text);
    expect(same.map(([key]) => key)).toEqual(SAME_AS_ENGLISH[locale] ?? []);
  });

  it('keeps the telling rows: the percent sign and the placeholders move with the language', () => {
    expect(appCopyTable['update.downloading'].tr).toBe('İndiriliyor… %{percent}');
    expect(appCopyTable['update.downloading'].fr).toBe('Téléchargement… {percent} %');
    expect(appCopyTable['channel.inputLevel'].tr).toBe('Giriş seviyesi %{level}');
    expect(appCopyTable['channel.inputLevel'].fr).toBe('Niveau d’entrée : {level} %');
    expect(appCopyTable['common.about'].zh).toBe('关于{title}');
    expect(copiesOf('tr').app.channel.inputLevel).toContain('%{percent}');
    expect(copiesOf('fr').app.settings.defaultDevice).toBe('Par défaut · {device}');
    expect(copiesOf('kk').app.common.networkError).toBe(copiesOf('kk').app.common.genericError);
  });

  it('table rows keep the English placeholders; the input level row uses {level}', () => {
    for (const [row, texts] of Object.entries(appCopyTable)) {
      const english = row === 'channel.inputLevel' ? ['{level}'] : placeholders(englishRow(row));
      for (const [locale, text] of Object.entries(texts)) expect(placeholders(text), `${locale} ${row}`).toEqual(english);
    }
  });

  it('brand words keep their Latin forms', () => {
    for (const locale of LOCALES) {
      expect(copiesOf(locale).app.auth.title, locale).toContain('Tolkaro');
      expect(copiesOf(locale).app.auth.eyebrow, locale).toContain('KELVARA');
      expect(copiesOf(locale).app.settings.openAiKey, locale).toContain('OpenAI');
    }
  });
});

/** Words that are spelled the same as in English. */
const SAME_AS_ENGLISH: Partial<Record<string, string[]>> = { pl: ['transcript.system', 'transcript.exportSystem'] };

function englishRow(row: string): string {
  return englishTable.app[row as keyof typeof englishTable.app];
}
