// The signed-in screen: two live channels with their transcript, and the settings they run on.
// Each concern lives in a hook of its own; the handlers passed down keep their identity, so the
// tabs only re-render when their own inputs change.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { LuPlay, LuRadioTower, LuSettings, LuSquare } from 'react-icons/lu';
import { Button, Tabs } from '../kit';
import { authErrorText } from '../bridge';
import type { AuthProfile } from '../bridge/types';
import { LanguageMenu, useAppI18n } from '../i18n';
import { useFirstScreenMark } from '../first_screen';
import {
  loadWorkspaceSettings, normalizeVolumeDb, saveWorkspaceSettings, type ChannelSettings, type RealtimeChannel, type WorkspaceSettings,
} from '../workspace_settings';
import { LiveView } from './LiveView';
import { realtimeApi as defaultApi, type RealtimeApi } from './realtime_api';
import { isChannelActive, type WorkspaceSessionAction } from './session_state';
import { createSessionStore, useSessionSlice, type SessionPresenter } from './session_store';
import { SettingsView } from './SettingsView';
import { validateStart } from './start_validation';
import { useDevices } from './use_devices';
import { useEvent } from './use_event';
import { useProviderKey } from './use_provider_key';
import { useSessionActions } from './use_session_actions';
import { useVolumeSender } from './use_volume_sender';

export { buildStartRequest } from './use_session_actions';
export { VOLUME_SEND_DELAY_MS } from './use_volume_sender';

export interface WorkspaceProps {
  user: AuthProfile;
  profileName: string;
  signOutPending: boolean;
  signOutError: string | null;
  onSignOut: () => void;
  /** The native calls; tests may pass their own. */
  api?: RealtimeApi;
  /** When the session's changes reach the screen; tests may show them at once. */
  present?: SessionPresenter;
}

type Tab = 'live' | 'settings';

/** The channels' settings, stored on every change. */
function useChannelSettings() {
  const [settings, setSettings] = useState<WorkspaceSettings>(loadWorkspaceSettings);
  useEffect(() => { saveWorkspaceSettings(settings); }, [settings]);
  const commit = useCallback((channel: RealtimeChannel, patch: Partial<ChannelSettings>) => {
    setSettings((current) => ({ ...current, [channel]: { ...current[channel], ...patch } }));
  }, []);
  return { settings, commit };
}

/** The realtime events into the session state while the workspace is open; closing it stops every session. */
function useSessionEvents(api: RealtimeApi, dispatch: (action: WorkspaceSessionAction) => void) {
  useEffect(() => {
    let closed = false;
    let unlisten: (() => Promise<void>) | null = null;
    api.onEvent((event) => {
      if (!closed) dispatch({ type: 'event', event, receivedAt: Date.now() });
    }).then((undo) => {
      if (closed) void undo().catch(() => {});
      else unlisten = undo;
    }, () => {});
    return () => {
      closed = true;
      if (unlisten) void unlisten().catch(() => {});
      void api.stopAll().catch(() => {});
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- one subscription for the screen's life
}

export function Workspace({ user, profileName, signOutPending, signOutError, onSignOut, api = defaultApi, present }: WorkspaceProps) {
  const { app, auth } = useAppI18n();
  const [tab, setTab] = useState<Tab>('live');
  const [error, setError] = useState<string | null>(null);
  const [store] = useState(() => createSessionStore(undefined, present));
  const dispatch = store.dispatch;
  const { settings, commit: commitSettings } = useChannelSettings();
  const failureText = useEvent((failure: unknown) => authErrorText(failure, app.common, auth));
  const devices = useDevices(api, failureText);
  const key = useProviderKey(api);

  const microphoneActive = useSessionSlice(store, (s) => isChannelActive(s.channels.microphone));
  const systemActive = useSessionSlice(store, (s) => isChannelActive(s.channels.system));
  const activeFlags = { microphone: microphoneActive, system: systemActive };
  const active = activeFlags.microphone || activeFlags.system;
  const actions = useSessionActions({
    api, settings, devices: devices.devices, keyConfigured: key.configured, activeFlags, dispatch, commitSettings, setError, failureText,
  });

  const opened = useRef(false);
  // Asked before the workspace's first frame is drawn, so that the native side answers while it
  // is; the key first, as its store is read off the main thread while the devices are listed on it.
  useLayoutEffect(() => {
    if (opened.current) return;
    opened.current = true;
    key.load().catch((failure: unknown) => setError(failureText(failure)));
    void devices.refresh();
  }, [devices.refresh, key.load, failureText]);
  useSessionEvents(api, dispatch);

  const validation = useMemo(() => validateStart(settings, devices.devices, key.configured), [settings, devices.devices, key.configured]);
  // Whole once the devices and the key are known: the session button then says whether a session can start.
  useFirstScreenMark('signed-in', !devices.loading && !key.loading);

  const changeChannel = useEvent((channel: RealtimeChannel, patch: Partial<ChannelSettings>) => {
    if (active || actions.isBusy('action')) return;
    commitSettings(channel, patch);
    setError(null);
  });

  const isActive = useEvent((channel: RealtimeChannel) => activeFlags[channel]);
  const sendVolume = useEvent((channel: RealtimeChannel, volumeDb: number) => {
    api.setPlaybackVolume(channel, volumeDb).catch((failure: unknown) => setError(failureText(failure)));
  });
  const queueVolume = useVolumeSender(sendVolume, isActive);
  const changeVolume = useEvent((channel: RealtimeChannel, value: number) => {
    const volumeDb = normalizeVolumeDb(value);
    commitSettings(channel, { playbackVolumeDb: volumeDb });
    setError(null);
    queueVolume(channel, volumeDb);
  });

  const saveKey = useEvent(async (value: string) => {
    await key.save(value);
    setError(null);
  });
  const deleteKey = useEvent(async () => {
    if (active) await api.stopAll();
    await key.remove();
    setError(null);
  });
  const signOut = useEvent(() => {
    void api.stopAll().catch(() => {}).finally(() => onSignOut());
  });

  const openSettings = useCallback(() => setTab('settings'), []);
  const clearTranscript = useCallback(() => dispatch({ type: 'clear-transcript' }), []);

  const { actionPending, playbackPending, start, stop, changePlayback } = actions;
  const locked = active || actionPending;
  const copy = app.workspace;
  const showSession = tab === 'live' || active;

  return (
    <div className="translate-workspace" data-testid="workspace">
      <Tabs.Root className="workspace-tabs" value={tab} onValueChange={(next) => setTab(next as Tab)}>
        <div className="workspace-navigation">
          <div className="workspace-navigation-primary">
            <Tabs.List aria-label={copy.sections}>
              <Tabs.Trigger value="live" icon={<LuRadioTower size={15} />} data-testid="tab-live">{copy.live}</Tabs.Trigger>
              <Tabs.Trigger value="settings" icon={<LuSettings size={15} />} data-testid="tab-settings">{copy.settings}</Tabs.Trigger>
            </Tabs.List>
            <LanguageMenu />
          </div>
          <div className="workspace-navigation-actions">
            {showSession && (
              <Button className="session-button" size={2} tone={active ? 'neutral' : 'primary'} v={active ? 'surface' : 'soft'}
                leftIcon={active ? <LuSquare size={14} /> : <LuPlay size={14} />} loading={actionPending} focusableWhileLoading
                disabled={devices.loading || key.loading || (!active && !validation.valid)}
                onClick={active ? stop : start} testId="session-button">
                {active ? copy.stop : copy.start}
              </Button>
            )}
          </div>
        </div>
        <div className="workspace-tab-panels">
          <Tabs.Content value="live" className="workspace-tab-panel">
            <LiveView settings={settings} devices={devices.devices} session={store} validation={validation} keyConfigured={key.configured}
              active={active} actionPending={actionPending} playbackPending={playbackPending} error={error}
              onChannelChange={changeChannel} onPlaybackChange={changePlayback} onPlaybackVolumeChange={changeVolume}
              onOpenSettings={openSettings} onClearTranscript={clearTranscript} />
          </Tabs.Content>
          <Tabs.Content value="settings" className="workspace-tab-panel">
            <SettingsView user={user} profileName={profileName} settings={settings} devices={devices.devices} devicesLoading={devices.loading}
              devicesError={devices.error} keyConfigured={key.configured} keyLoading={key.loading} locked={locked}
              signOutPending={signOutPending} signOutError={signOutError} onChannelChange={changeChannel}
              onRefreshDevices={devices.refresh} onSaveKey={saveKey} onDeleteKey={deleteKey} onSignOut={signOut} />
          </Tabs.Content>
        </div>
      </Tabs.Root>
    </div>
  );
}
