import { LuCheck, LuLanguages } from 'react-icons/lu';
import { ActionMenu, IconButton, type MenuItem } from '../kit';
import { useAppI18n } from './AppI18nProvider';
import { LOCALES, LOCALE_LABELS } from './locales';

export function LanguageMenu({ className }: { className?: string }) {
  const { app, locale, setLocale } = useAppI18n();
  const items: MenuItem[] = LOCALES.map((code) => ({
    key: code,
    label: <span lang={code}>{LOCALE_LABELS[code]}</span>,
    icon: code === locale ? <LuCheck size={14} aria-hidden="true" /> : <span className="language-menu-spacer" aria-hidden="true" />,
    onSelect: () => setLocale(code),
  }));
  const label = app.common.chooseLanguage;
  return (
    <ActionMenu
      align="start"
      items={items}
      testId="language-menu"
      trigger={(
        <IconButton v="ghost" tone="neutral" size={2} className={className} aria-label={label} title={label}
          icon={<LuLanguages size={16} aria-hidden="true" />} testId="language-menu-button" />
      )}
    />
  );
}
