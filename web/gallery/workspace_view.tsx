// The live workspace alone, on the fake bridge, for the browser tests of its screens.
import { AppI18nProvider, kitLocale, normalizeLocaleTag, useAppI18n } from '../src/i18n';
import { UIProvider } from '../src/kit';
import { appThemeOverrides } from '../src/theme';
import { Workspace } from '../src/workspace';
import { installFakeBridge } from '../test/fake_bridge.js';

const device = (id: string, name: string, isDefault = false, monitoredOutputId: string | null = null) =>
  ({ id, name, isDefault, channels: 2, sampleRate: 48000, monitoredOutputId, excludesCurrentProcessAudio: false });

/** For a browser without a driver that can inject the fake bridge first (WebKitGTK's MiniBrowser):
 *  the page brings its own, answering with a small device list and a stored key. */
export function installDemoBridge() {
  if (window.__KELVARA__) return;
  const fake = installFakeBridge(window);
  fake.handle('audio_list_devices', () => ({
    inputs: [device('mic', 'USB microphone', true)],
    outputs: [device('speakers', 'Speakers', true), device('headset', 'Headset')],
    systemSources: [device('linux-default-monitor:speakers', 'Default system audio', true, 'speakers')],
  }));
  fake.handle('openai_key_status', () => ({ configured: true }));
  for (const cmd of ['realtime_start', 'realtime_stop_all', 'realtime_set_playback_volume', 'realtime_set_playback_enabled']) fake.handle(cmd, () => null);
}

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
