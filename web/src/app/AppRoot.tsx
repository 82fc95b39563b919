import { AuthCopyProvider, AuthProvider } from '@kelvara/auth-forms';
import { nativeAuthClient } from '../bridge';
import { kitLocale, useAppI18n } from '../i18n';
import { UIProvider } from '../kit';
import { appThemeOverrides } from '../theme';
import { AppShell } from './AppShell';

export function AppRoot() {
  const { auth, ui, locale } = useAppI18n();
  const kit = kitLocale(locale);
  return (
    <UIProvider mode="dark" locale={kit} copy={ui} themeOverrides={appThemeOverrides} className="translate-ui-root"
      toastPosition="top-right">
      <AuthProvider client={nativeAuthClient}>
        <AuthCopyProvider locale={kit} overrides={auth}>
          <AppShell />
        </AuthCopyProvider>
      </AuthProvider>
    </UIProvider>
  );
}
