import { createContext, useContext, useMemo, type ReactNode } from 'react';

export type KitLocale = 'en' | 'ru';

export interface KitCopy {
  common: {
    clear: string; close: string; retry: string; reset: string; save: string; previous: string; next: string;
    loading: string; noData: string; noOptions: string; selectValue: string; selectEntity: string; search: string;
    dismissNotification: string; openNavigation: string; closeNavigation: string; primaryNavigation: string;
    send: string; voice: string; cancelRecording: string; openCalendar: string; resizeColumn: string;
    commandPaletteResults: string; clearRange: string; clearSelectedValues: string; details: string;
    decrease: string; increase: string; compare: string; from: string; to: string; scrollTabsLeft: string;
    scrollTabsRight: string; selectedCount: (count: number) => string;
  };
  table: {
    selectAllRows: string; selectRow: string; clearSelection: string; selected: (count: number) => string;
    shownOfTotal: (shown: number, total: number) => string; unableToLoad: string; loadingRows: string;
    expandRow: string; collapseRow: string; moveColumnLeft: string; moveColumnRight: string; columnSettings: string;
  };
  filters: { active: (count: number) => string; advanced: string; pageSize: string; saveView: string; visibleFilters: string; savedFilters: string };
  command: { title: string; description: string; placeholder: string; empty: string; recent: string; group: string };
  dates: { today: string; week: string; month: string; quickPeriods: string };
}

export type KitCopyOverrides = { [G in keyof KitCopy]?: Partial<KitCopy[G]> };

const EN: KitCopy = {
  common: {
    clear: 'Clear', close: 'Close', retry: 'Retry', reset: 'Reset', save: 'Save', previous: 'Previous', next: 'Next',
    loading: 'Loading', noData: 'No data', noOptions: 'No options', selectValue: 'Not selected', selectEntity: 'Select',
    search: 'Search', dismissNotification: 'Dismiss notification', openNavigation: 'Open navigation',
    closeNavigation: 'Close navigation', primaryNavigation: 'Primary navigation', send: 'Send', voice: 'Voice input',
    cancelRecording: 'Cancel recording', openCalendar: 'Open calendar', resizeColumn: 'Resize column',
    commandPaletteResults: 'Results', clearRange: 'Clear range', clearSelectedValues: 'Clear selected values',
    details: 'Details', decrease: 'Decrease', increase: 'Increase', compare: 'Compare', from: 'From', to: 'To',
    scrollTabsLeft: 'Scroll tabs left', scrollTabsRight: 'Scroll tabs right',
    selectedCount: (count) => `${count} selected`,
  },
  table: {
    selectAllRows: 'Select all rows', selectRow: 'Select row', clearSelection: 'Clear selection',
    selected: (count) => `${count} selected`, shownOfTotal: (shown, total) => `${shown} of ${total}`,
    unableToLoad: 'Unable to load', loadingRows: 'Loading rows', expandRow: 'Expand row', collapseRow: 'Collapse row',
    moveColumnLeft: 'Move column left', moveColumnRight: 'Move column right', columnSettings: 'Column settings',
  },
  filters: {
    active: (count) => `${count} active`, advanced: 'Advanced', pageSize: 'Page size', saveView: 'Save view',
    visibleFilters: 'Visible filters', savedFilters: 'Saved filters',
  },
  command: { title: 'Commands', description: 'Search for a command', placeholder: 'Type a command', empty: 'Nothing found', recent: 'Recent', group: 'Group' },
  dates: { today: 'Today', week: 'Week', month: 'Month', quickPeriods: 'Quick periods' },
};

const RU: KitCopy = {
  common: {
    clear: 'Очистить', close: 'Закрыть', retry: 'Повторить', reset: 'Сбросить', save: 'Сохранить', previous: 'Назад',
    next: 'Далее', loading: 'Загрузка', noData: 'Нет данных', noOptions: 'Нет вариантов', selectValue: 'Не выбрано',
    selectEntity: 'Выбрать', search: 'Поиск', dismissNotification: 'Закрыть уведомление',
    openNavigation: 'Открыть навигацию', closeNavigation: 'Закрыть навигацию', primaryNavigation: 'Основная навигация',
    send: 'Отправить', voice: 'Голосовой ввод', cancelRecording: 'Отменить запись', openCalendar: 'Открыть календарь',
    resizeColumn: 'Изменить ширину столбца', commandPaletteResults: 'Результаты', clearRange: 'Очистить период',
    clearSelectedValues: 'Очистить выбранное', details: 'Подробности', decrease: 'Уменьшить', increase: 'Увеличить',
    compare: 'Сравнить', from: 'С', to: 'По', scrollTabsLeft: 'Прокрутить вкладки влево',
    scrollTabsRight: 'Прокрутить вкладки вправо', selectedCount: (count) => `Выбрано: ${count}`,
  },
  table: {
    selectAllRows: 'Выбрать все строки', selectRow: 'Выбрать строку', clearSelection: 'Снять выбор',
    selected: (count) => `Выбрано: ${count}`, shownOfTotal: (shown, total) => `${shown} из ${total}`,
    unableToLoad: 'Не удалось загрузить', loadingRows: 'Загрузка строк', expandRow: 'Развернуть строку',
    collapseRow: 'Свернуть строку', moveColumnLeft: 'Сдвинуть столбец влево', moveColumnRight: 'Сдвинуть столбец вправо',
    columnSettings: 'Настройка столбцов',
  },
  filters: {
    active: (count) => `Активно: ${count}`, advanced: 'Расширенные', pageSize: 'Размер страницы',
    saveView: 'Сохранить вид', visibleFilters: 'Видимые фильтры', savedFilters: 'Сохранённые фильтры',
  },
  command: { title: 'Команды', description: 'Поиск команды', placeholder: 'Введите команду', empty: 'Ничего не найдено', recent: 'Недавние', group: 'Группа' },
  dates: { today: 'Сегодня', week: 'Неделя', month: 'Месяц', quickPeriods: 'Быстрые периоды' },
};

export const KIT_COPY: Record<KitLocale, KitCopy> = { en: EN, ru: RU };

export function mergeCopy(locale: KitLocale, overrides: KitCopyOverrides = {}): KitCopy {
  const base = KIT_COPY[locale] ?? RU;
  return {
    common: { ...base.common, ...overrides.common },
    table: { ...base.table, ...overrides.table },
    filters: { ...base.filters, ...overrides.filters },
    command: { ...base.command, ...overrides.command },
    dates: { ...base.dates, ...overrides.dates },
  };
}

export interface UICopyValue { locale: KitLocale; copy: KitCopy }

const UICopyContext = createContext<UICopyValue>({ locale: 'ru', copy: RU });

export function UICopyProvider({ locale = 'ru', copy, children }: { locale?: KitLocale; copy?: KitCopyOverrides; children?: ReactNode }) {
  const value = useMemo(() => ({ locale, copy: mergeCopy(locale, copy) }), [locale, copy]);
  return <UICopyContext.Provider value={value}>{children}</UICopyContext.Provider>;
}

export const useUICopy = () => useContext(UICopyContext);
