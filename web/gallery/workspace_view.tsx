// The live workspace alone, on the fake bridge, for the browser tests of its screens.
import { AppI18nProvider, kitLocale, normalizeLocaleTag, useAppI18n } from '../src/i18n';
import { UIProvider } from '../src/kit';
import { appThemeOverrides } from '../src/theme';
import { Workspace } from '../src/workspace';

function Themed() {
  const { locale } = useAppI18n();
  return (
    <UIProvider mode="dark" themeOverrides={appThemeOverrides} locale={kitLocale(locale)} className="translate-ui-root"
      toastPosition="top-right" testId="ui">
      <main className="workspace-harness">
        <Workspace user={{ email: 'ada@example.com', name: 'Ada' }} profileName="Ada" signOutPending={false} signOutError={null}
          onSignOut={() => {}} />
      </main>
    </UIProvider>
  );
}

export function WorkspaceView({ locale }: { locale: string | null }) {
  return <AppI18nProvider initialLocale={normalizeLocaleTag(locale) ?? 'en'}><Themed /></AppI18nProvider>;
}
