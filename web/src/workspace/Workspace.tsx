// The signed-in screen: two live channels with their transcript, and the settings they run on.
// Handlers read the newest state through one ref, so they keep their identity and the tabs only
// re-render when their own inputs change.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { LuPlay, LuRadioTower, LuSettings, LuSquare } from 'react-icons/lu';
import { Button, Tabs } from '../kit';
import { authErrorText } from '../bridge';
import type { AudioDeviceInventory, AuthProfile } from '../bridge/types';
import { LanguageMenu, useAppI18n } from '../i18n';
import {
  loadWorkspaceSettings, normalizeVolumeDb, resolveDeviceId, saveWorkspaceSettings, type ChannelSettings, type RealtimeChannel,
  type WorkspaceSettings,
} from '../workspace_settings';
import { LiveView } from './LiveView';
import { realtimeApi as defaultApi, type RealtimeApi, type RealtimeStartRequest } from './realtime_api';
import { initialSessionState, isChannelActive, workspaceSessionReducer } from './session_state';
import { SettingsView } from './SettingsView';
import { validateStart } from './start_validation';

export const VOLUME_SEND_DELAY_MS = 75;
const CHANNELS: readonly RealtimeChannel[] = ['microphone', 'system'];
const EMPTY_INVENTORY: AudioDeviceInventory = { inputs: [], outputs: [], systemSources: [] };

export interface WorkspaceProps {
  user: AuthProfile;
  profileName: string;
  signOutPending: boolean;
  signOutError: string | null;
  onSignOut: () => void;
  /** The native calls; tests may pass their own. */
  api?: RealtimeApi;
}

type Tab = 'live' | 'settings';

function readInventory(value: unknown): AudioDeviceInventory {
  const record = (value ?? {}) as Partial<AudioDeviceInventory>;
  const list = (items: unknown) => (Array.isArray(items) ? items : []);
  return { inputs: list(record.inputs), outputs: list(record.outputs), systemSources: list(record.systemSources) };
}

export function buildStartRequest(channel: RealtimeChannel, settings: ChannelSettings, devices: AudioDeviceInventory): RealtimeStartRequest {
  const translate = settings.mode === 'translate';
  const sources = channel === 'microphone' ? devices.inputs : devices.systemSources;
  return {
    channel,
    mode: settings.mode,
    playbackEnabled: translate && settings.playbackEnabled,
    playbackVolumeDb: settings.playbackVolumeDb,
    inputDeviceId: resolveDeviceId(sources, settings.inputDeviceId),
    outputDeviceId: translate ? resolveDeviceId(devices.outputs, settings.outputDeviceId) : null,
    targetLanguage: translate ? settings.targetLanguage : null,
  };
}

export function Workspace({ user, profileName, signOutPending, signOutError, onSignOut, api = defaultApi }: WorkspaceProps) {
  const { app, auth } = useAppI18n();
  const [tab, setTab] = useState<Tab>('live');
  const [settings, setSettings] = useState<WorkspaceSettings>(loadWorkspaceSettings);
  const [devices, setDevices] = useState<AudioDeviceInventory>(EMPTY_INVENTORY);
  const [devicesLoading, setDevicesLoading] = useState(true);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [keyConfigured, setKeyConfigured] = useState(false);
  const [keyLoading, setKeyLoading] = useState(true);
  const [actionPending, setActionPending] = useState(false);
  const [playbackPending, setPlaybackPending] = useState<Record<RealtimeChannel, boolean>>({ microphone: false, system: false });
  const [error, setError] = useState<string | null>(null);
  const [session, dispatch] = useReducer(workspaceSessionReducer, undefined, initialSessionState);

  const activeFlags = { microphone: isChannelActive(session.channels.microphone), system: isChannelActive(session.channels.system) };
  const active = activeFlags.microphone || activeFlags.system;

  // The newest values for handlers and timers; pending flags are set here before any await.
  const latest = useRef({ settings, devices, keyConfigured, active, activeFlags, app, auth, onSignOut, api });
  latest.current = { ...latest.current, settings, devices, keyConfigured, active, activeFlags, app, auth, onSignOut, api };
  const pending = useRef({ action: false, playback: { microphone: false, system: false } });
  const volume = useRef({ latest: { microphone: settings.microphone.playbackVolumeDb, system: settings.system.playbackVolumeDb },
    timers: { microphone: null, system: null } as Record<RealtimeChannel, ReturnType<typeof setTimeout> | null> });

  const failureText = useCallback((failure: unknown) => authErrorText(failure, latest.current.app.common, latest.current.auth), []);

  const commitSettings = useCallback((channel: RealtimeChannel, patch: Partial<ChannelSettings>) => {
    const current = latest.current.settings;
    const next = { ...current, [channel]: { ...current[channel], ...patch } };
    latest.current.settings = next;
    setSettings(next);
    saveWorkspaceSettings(next);
  }, []);

  const refreshDevices = useCallback(async () => {
    setDevicesLoading(true);
    setDevicesError(null);
    try {
      const inventory = readInventory(await latest.current.api.listDevices());
      latest.current.devices = inventory;
      setDevices(inventory);
    } catch (failure) {
      setDevicesError(failureText(failure));
    } finally {
      setDevicesLoading(false);
    }
  }, [failureText]);

  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    saveWorkspaceSettings(latest.current.settings);
    void refreshDevices();
    latest.current.api.keyStatus()
      .then((status) => setKeyConfigured(status?.configured === true))
      .catch((failure: unknown) => setError(failureText(failure)))
      .finally(() => setKeyLoading(false));
  }, [refreshDevices, failureText]);

  useEffect(() => {
    const { api: calls } = latest.current;
    const timers = volume.current.timers;
    let closed = false;
    let unlisten: (() => Promise<void>) | null = null;
    calls.onEvent((event) => {
      if (!closed) dispatch({ type: 'event', event, receivedAt: Date.now() });
    }).then((undo) => {
      if (closed) void undo().catch(() => {});
      else unlisten = undo;
    }, () => {});
    return () => {
      closed = true;
      for (const channel of CHANNELS) {
        const timer = timers[channel];
        if (timer !== null) clearTimeout(timer);
        timers[channel] = null;
      }
      if (unlisten) void unlisten().catch(() => {});
      void calls.stopAll().catch(() => {});
    };
  }, []);

  const validation = useMemo(() => validateStart(settings, devices, keyConfigured), [settings, devices, keyConfigured]);

  const start = useCallback(async () => {
    const { settings: current, devices: inventory, keyConfigured: key, api: calls } = latest.current;
    if (pending.current.action || !validateStart(current, inventory, key).valid) return;
    const channels = CHANNELS.filter((c) => current[c].enabled);
    pending.current.action = true;
    setActionPending(true);
    setError(null);
    for (const channel of channels) dispatch({ type: 'starting', channel });
    try {
      await Promise.all(channels.map((channel) => calls.start(buildStartRequest(channel, current[channel], inventory))));
    } catch (failure) {
      await calls.stopAll().catch(() => {});
      const text = failureText(failure);
      setError(text);
      for (const channel of channels) dispatch({ type: 'event', event: { channel, kind: 'error', status: 'error', message: text } });
    } finally {
      pending.current.action = false;
      setActionPending(false);
    }
  }, [failureText]);

  const stop = useCallback(async () => {
    if (pending.current.action) return;
    const { activeFlags: flags, api: calls } = latest.current;
    const channels = CHANNELS.filter((c) => flags[c]);
    pending.current.action = true;
    setActionPending(true);
    setError(null);
    for (const channel of channels) dispatch({ type: 'stopping', channel });
    try {
      await calls.stopAll();
      for (const channel of channels) dispatch({ type: 'event', event: { channel, kind: 'status', status: 'idle' } });
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      pending.current.action = false;
      setActionPending(false);
    }
  }, [failureText]);

  const changeChannel = useCallback((channel: RealtimeChannel, patch: Partial<ChannelSettings>) => {
    if (latest.current.active || pending.current.action) return;
    commitSettings(channel, patch);
    setError(null);
  }, [commitSettings]);

  const changePlayback = useCallback(async (channel: RealtimeChannel, enabled: boolean) => {
    if (pending.current.action || pending.current.playback[channel]) return;
    if (!latest.current.activeFlags[channel]) {
      commitSettings(channel, { playbackEnabled: enabled });
      setError(null);
      return;
    }
    pending.current.playback[channel] = true;
    setPlaybackPending((p) => ({ ...p, [channel]: true }));
    setError(null);
    try {
      await latest.current.api.setPlaybackEnabled(channel, enabled);
      commitSettings(channel, { playbackEnabled: enabled });
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      pending.current.playback[channel] = false;
      setPlaybackPending((p) => ({ ...p, [channel]: false }));
    }
  }, [commitSettings, failureText]);

  const changeVolume = useCallback((channel: RealtimeChannel, value: number) => {
    const volumeDb = normalizeVolumeDb(value);
    volume.current.latest[channel] = volumeDb;
    commitSettings(channel, { playbackVolumeDb: volumeDb });
    setError(null);
    if (!latest.current.activeFlags[channel] || volume.current.timers[channel] !== null) return;
    volume.current.timers[channel] = setTimeout(() => {
      volume.current.timers[channel] = null;
      if (!latest.current.activeFlags[channel]) return;
      latest.current.api.setPlaybackVolume(channel, volume.current.latest[channel]).catch((failure: unknown) => setError(failureText(failure)));
    }, VOLUME_SEND_DELAY_MS);
  }, [commitSettings, failureText]);

  const saveKey = useCallback(async (key: string) => {
    const status = await latest.current.api.saveKey(key);
    setKeyConfigured(status?.configured === true);
    setError(null);
  }, []);

  const deleteKey = useCallback(async () => {
    const { api: calls } = latest.current;
    if (latest.current.active) await calls.stopAll();
    const status = await calls.deleteKey();
    setKeyConfigured(status?.configured === true);
    setError(null);
  }, []);

  const signOut = useCallback(() => {
    void latest.current.api.stopAll().catch(() => {}).finally(() => latest.current.onSignOut());
  }, []);

  const openSettings = useCallback(() => setTab('settings'), []);
  const clearTranscript = useCallback(() => dispatch({ type: 'clear-transcript' }), []);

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
                disabled={devicesLoading || keyLoading || (!active && !validation.valid)}
                onClick={active ? stop : start} testId="session-button">
                {active ? copy.stop : copy.start}
              </Button>
            )}
          </div>
        </div>
        <div className="workspace-tab-panels">
          <Tabs.Content value="live" className="workspace-tab-panel">
            <LiveView settings={settings} devices={devices} session={session} validation={validation} keyConfigured={keyConfigured}
              active={active} actionPending={actionPending} playbackPending={playbackPending} error={error}
              onChannelChange={changeChannel} onPlaybackChange={changePlayback} onPlaybackVolumeChange={changeVolume}
              onOpenSettings={openSettings} onClearTranscript={clearTranscript} />
          </Tabs.Content>
          <Tabs.Content value="settings" className="workspace-tab-panel">
            <SettingsView user={user} profileName={profileName} settings={settings} devices={devices} devicesLoading={devicesLoading}
              devicesError={devicesError} keyConfigured={keyConfigured} keyLoading={keyLoading} locked={locked}
              signOutPending={signOutPending} signOutError={signOutError} onChannelChange={changeChannel}
              onRefreshDevices={refreshDevices} onSaveKey={saveKey} onDeleteKey={deleteKey} onSignOut={signOut} />
          </Tabs.Content>
        </div>
      </Tabs.Root>
    </div>
  );
}
