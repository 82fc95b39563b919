import { act, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppI18nProvider, useAppI18n } from '../../../src/i18n/AppI18nProvider';
import { format } from '../../../src/i18n/format';
import { LOCALE_STORAGE_KEY, kitLocale, normalizeLocaleTag, resolveInitialLocale } from '../../../src/i18n/locales';

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('lang');
  document.documentElement.removeAttribute('dir');
});

describe('normalizeLocaleTag', () => {
  it.each([
    ['ru', 'ru'], [' RU ', 'ru'], ['zh_TW', 'zh'], ['fr-CA', 'fr'], ['en-US', 'en'], ['kk-Cyrl-KZ', 'kk'],
    ['pt', null], ['es', null], ['C', null], ['', null], ['  ', null], [null, null], [7, null], ['-ru', null],
  ])('%j gives %j', (tag, expected) => {
    expect(normalizeLocaleTag(tag)).toBe(expected);
  });
});

describe('resolveInitialLocale', () => {
  it.each([
    ['a stored pt is ignored; the browser languages decide', 'pt', ['fr-CA', 'en-US'], 'fr'],
    ['a stored zh_TW', 'zh_TW', ['en-US'], 'zh'],
    ['a stored RU with spaces', ' RU ', ['fr'], 'ru'],
    ['no preference and only es', null, ['es'], 'en'],
    ['WebKit under LANG=C', null, ['C'], 'en'],
    ['the first usable browser language', null, ['es', 'de', 'ka-GE', 'ru'], 'ka'],
    ['nothing at all', null, [], 'en'],
  ])('%s', (_name, stored, languages, expected) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    expect(resolveInitialLocale(languages)).toBe(expected);
  });

  it('counts unreachable storage as no preference', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => { throw new DOMException('denied'); });
    expect(resolveInitialLocale(['pl-PL'])).toBe('pl');
    vi.restoreAllMocks();
  });
});

describe('format', () => {
  it.each([
    ['About {title}', {}, 'About {title}'],
    ['Input level {percent}%', { percent: 5 }, 'Input level 5%'],
    ['{route} plays into “{output}”', { route: 'Mic', output: 'Speakers {route}' }, 'Mic plays into “Speakers {route}”'],
    ['{a}{a} {b1} {1x} { a }', { a: '{b1}', b1: 'B' }, '{b1}{b1} B {1x} { a }'],
    ['{toString} {constructor}', {}, '{toString} {constructor}'],
    ['{flag} {none}', { flag: false, none: null }, 'false null'],
  ])('%j with %j', (template, values, expected) => {
    expect(format(template, values)).toBe(expected);
  });
});

describe('AppI18nProvider', () => {
  const wrapper = ({ children }: { children: ReactNode }) => <AppI18nProvider>{children}</AppI18nProvider>;

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useAppI18n())).toThrow('useAppI18n must be used inside AppI18nProvider');
  });

  it('switching sets the document language and direction, stores it, and the kits still get en', () => {
    const { result } = renderHook(() => useAppI18n(), { wrapper });
    expect(result.current.locale).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    act(() => result.current.setLocale('ar'));
    expect(result.current).toMatchObject({ locale: 'ar', direction: 'rtl' });
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    expect(kitLocale(result.current.locale)).toBe('en');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('ar');
    act(() => result.current.setLocale('pl'));
    expect(document.documentElement.dir).toBe('ltr');
    act(() => result.current.setLocale('ru'));
    expect(kitLocale(result.current.locale)).toBe('ru');
    expect(result.current.app.common.retry).toBe('Повторить');
  });

  it('a failed write still switches for the rest of the run', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full'); });
    function Probe() {
      const { app, setLocale } = useAppI18n();
      return <button type="button" onClick={() => setLocale('ru')}>{app.common.cancel}</button>;
    }
    render(<Probe />, { wrapper });
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe('Отмена');
  });

  it('network failures show a separate text in English and the generic one in Kazakh', () => {
    const { result } = renderHook(() => useAppI18n(), { wrapper });
    expect(result.current.app.common.networkError).toBe('Could not connect. Check your connection and try again.');
    act(() => result.current.setLocale('kk'));
    expect(result.current.app.common.networkError).toBe(result.current.app.common.genericError);
  });
});
