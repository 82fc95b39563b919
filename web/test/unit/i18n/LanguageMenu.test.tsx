import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { UIProvider } from '../../../src/kit';
import { AppI18nProvider } from '../../../src/i18n/AppI18nProvider';
import { LanguageMenu } from '../../../src/i18n/LanguageMenu';
import { LOCALE_STORAGE_KEY } from '../../../src/i18n/locales';

afterEach(() => { localStorage.clear(); document.documentElement.removeAttribute('dir'); });

describe('LanguageMenu', () => {
  it('lists the eleven languages with a check on the current one, and switches and stores the choice', async () => {
    const user = userEvent.setup();
    render(<AppI18nProvider initialLocale="en"><UIProvider locale="en"><LanguageMenu /></UIProvider></AppI18nProvider>);
    const button = screen.getByRole('button', { name: 'Choose interface language' });
    expect(button.getAttribute('title')).toBe('Choose interface language');
    await user.click(button);
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toEqual(
      ['English', 'Русский', 'ქართული', 'Қазақша', 'O‘zbekcha', 'Türkçe', '中文', 'Հայերեն', 'Français', 'Polski', 'العربية']);
    expect(items[0].querySelector('svg')).not.toBeNull();
    expect(items[1].querySelector('svg')).toBeNull();
    await user.click(items[10]);
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(screen.getByRole('button', { name: 'اختيار لغة الواجهة' })).toBeTruthy();
  }, 20000);
});
