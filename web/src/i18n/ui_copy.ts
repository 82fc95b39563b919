// The component kit's texts that the screens show, in every interface language.
import type { Locale } from './locales';

export const UI_COPY_KEYS = [
  'clear', 'close', 'retry', 'loading', 'noOptions', 'selectValue', 'clearSelectedValues', 'details',
  'scrollTabsLeft', 'scrollTabsRight',
] as const;

export type UiCopy = { common: Record<(typeof UI_COPY_KEYS)[number], string> };

type Row = [string, string, string, string, string, string, string, string, string, string];

const ROWS: Record<Locale, Row> = {
  en: ['Clear', 'Close', 'Retry', 'Loading', 'No options', 'Not selected', 'Clear selected values', 'Details', 'Scroll tabs left', 'Scroll tabs right'],
  ru: ['Очистить', 'Закрыть', 'Повторить', 'Загрузка', 'Нет вариантов', 'Не выбрано', 'Очистить выбранные значения', 'Подробности', 'Прокрутить вкладки влево', 'Прокрутить вкладки вправо'],
  ka: ['გასუფთავება', 'დახურვა', 'ხელახლა', 'იტვირთება', 'ვარიანტები არ არის', 'არ არის არჩეული', 'არჩეული მნიშვნელობების გასუფთავება', 'დეტალები', 'ჩანართების მარცხნივ გადახვევა', 'ჩანართების მარჯვნივ გადახვევა'],
  kk: ['Тазалау', 'Жабу', 'Қайталау', 'Жүктелуде', 'Нұсқалар жоқ', 'Таңдалмаған', 'Таңдалған мәндерді тазалау', 'Мәліметтер', 'Қойындыларды солға айналдыру', 'Қойындыларды оңға айналдыру'],
  uz: ['Tozalash', 'Yopish', 'Qayta urinish', 'Yuklanmoqda', 'Variantlar yo‘q', 'Tanlanmagan', 'Tanlangan qiymatlarni tozalash', 'Tafsilotlar', 'Varaqlarni chapga surish', 'Varaqlarni o‘ngga surish'],
  tr: ['Temizle', 'Kapat', 'Yeniden dene', 'Yükleniyor', 'Seçenek yok', 'Seçilmedi', 'Seçili değerleri temizle', 'Ayrıntılar', 'Sekmeleri sola kaydır', 'Sekmeleri sağa kaydır'],
  zh: ['清除', '关闭', '重试', '加载中', '没有选项', '未选择', '清除所选值', '详情', '向左滚动标签页', '向右滚动标签页'],
  hy: ['Մաքրել', 'Փակել', 'Կրկնել', 'Բեռնվում է', 'Տարբերակներ չկան', 'Ընտրված չէ', 'Մաքրել ընտրված արժեքները', 'Մանրամասներ', 'Ոլորել ներդիրները ձախ', 'Ոլորել ներդիրները աջ'],
  fr: ['Effacer', 'Fermer', 'Réessayer', 'Chargement', 'Aucune option', 'Non sélectionné', 'Effacer les valeurs sélectionnées', 'Détails', 'Faire défiler les onglets vers la gauche', 'Faire défiler les onglets vers la droite'],
  pl: ['Wyczyść', 'Zamknij', 'Ponów', 'Ładowanie', 'Brak opcji', 'Nie wybrano', 'Wyczyść wybrane wartości', 'Szczegóły', 'Przewiń karty w lewo', 'Przewiń karty w prawo'],
  ar: ['مسح', 'إغلاق', 'إعادة المحاولة', 'جارٍ التحميل', 'لا توجد خيارات', 'غير محدد', 'مسح القيم المحددة', 'التفاصيل', 'تمرير علامات التبويب إلى اليسار', 'تمرير علامات التبويب إلى اليمين'],
};

const toUiCopy = (row: Row): UiCopy =>
  ({ common: Object.fromEntries(UI_COPY_KEYS.map((key, i) => [key, row[i]])) as UiCopy['common'] });

export const UI_COPIES = Object.fromEntries(
  (Object.keys(ROWS) as Locale[]).map((locale) => [locale, toUiCopy(ROWS[locale])]),
) as Record<Locale, UiCopy>;
