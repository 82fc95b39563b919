// The Settings tab: the provider key, where each channel listens and plays, and the account.
import { memo, useState, type FormEvent, type ReactNode } from 'react';
import { LuAudioLines, LuKeyRound, LuRefreshCw, LuShield } from 'react-icons/lu';
import { Alert, Avatar, Badge, Button, Field, IconButton, ScrollArea, Section, Select, TextField, Tooltip } from '../kit';
import { authErrorText } from '../bridge';
import type { AudioDeviceInventory, AudioEndpoint, AuthProfile } from '../bridge/types';
import { useAppI18n } from '../i18n';
import { resolveDeviceId, type ChannelSettings, type RealtimeChannel, type WorkspaceSettings } from '../workspace_settings';
import { validateApiKeyInput } from './api_key';
import { InfoButton } from './InfoButton';
import { feedbackMessage, findFeedbackConflict } from './start_validation';

export interface SettingsViewProps {
  user: AuthProfile;
  profileName: string;
  settings: WorkspaceSettings;
  devices: AudioDeviceInventory;
  devicesLoading: boolean;
  devicesError: string | null;
  keyConfigured: boolean;
  keyLoading: boolean;
  locked: boolean;
  signOutPending: boolean;
  signOutError: string | null;
  onChannelChange: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  onRefreshDevices: () => void;
  onSaveKey: (key: string) => Promise<void>;
  onDeleteKey: () => Promise<void>;
  onSignOut: () => void;
}

function SettingsHeading({ icon, title, help, action }: { icon: ReactNode; title: string; help: string; action?: ReactNode }) {
  const { app, format } = useAppI18n();
  return (
    <div className="settings-heading">
      <span className="settings-heading-icon" aria-hidden="true">{icon}</span>
      <span className="settings-heading-copy">
        <span className="settings-heading-title">{title}</span>
        <InfoButton label={format(app.common.about, { title })} content={help} />
      </span>
      {action && <span className="settings-heading-action">{action}</span>}
    </div>
  );
}

function DeviceSelect({ label, devices, chosen, disabled, onChange, testId }: {
  label: string; devices: AudioEndpoint[]; chosen: string | null; disabled: boolean; onChange: (id: string | null) => void; testId: string;
}) {
  const { app, format } = useAppI18n();
  const copy = app.settings;
  const fallback = devices.find((d) => d.isDefault) ?? devices[0];
  return (
    <Select size={2} ariaLabel={label} disabled={disabled} testId={testId}
      items={devices.map((d) => ({
        value: d.id, label: d.isDefault ? `${d.name} · ${copy.defaultSuffix}` : d.name, searchText: d.name,
      }))}
      value={chosen ?? resolveDeviceId(devices, null)} selectedFallbackLabel={copy.unavailableDevice}
      placeholder={fallback ? format(copy.defaultDevice, { device: fallback.name }) : copy.systemDefault}
      clearable={chosen !== null} clearLabel={copy.useSystemDefault} onClear={() => onChange(null)}
      onValueChange={(id) => onChange(id)} />
  );
}

function RoutingGroup({ channel, title, sourceLabel, sources, outputs, settings, disabled, onChange }: {
  channel: RealtimeChannel; title: string; sourceLabel: string; sources: AudioEndpoint[]; outputs: AudioEndpoint[];
  settings: ChannelSettings; disabled: boolean; onChange: SettingsViewProps['onChannelChange'];
}) {
  const { app } = useAppI18n();
  return (
    <div className="routing-group" data-testid={`routing-${channel}`}>
      <div className="routing-group-title">{title}</div>
      <div className="routing-selects">
        <DeviceSelect label={sourceLabel} devices={sources} chosen={settings.inputDeviceId} disabled={disabled}
          testId={`routing-${channel}-source`} onChange={(inputDeviceId) => onChange(channel, { inputDeviceId })} />
        <DeviceSelect label={app.settings.translatedOutput} devices={outputs} chosen={settings.outputDeviceId}
          disabled={disabled || settings.mode === 'transcribe'} testId={`routing-${channel}-output`}
          onChange={(outputDeviceId) => onChange(channel, { outputDeviceId })} />
      </div>
    </div>
  );
}

function KeySection({ keyConfigured, keyLoading, onSaveKey, onDeleteKey }: Pick<SettingsViewProps, 'keyConfigured' | 'keyLoading' | 'onSaveKey' | 'onDeleteKey'>) {
  const { app, auth } = useAppI18n();
  const copy = app.settings;
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<'save' | 'delete' | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (pending) return;
    const problem = validateApiKeyInput(typed);
    if (problem) {
      setError({ empty: app.validation.keyEmpty, whitespace: app.validation.keyWhitespace, too_long: app.validation.keyTooLong }[problem]);
      return;
    }
    setPending('save');
    setError(null);
    try {
      await onSaveKey(typed.trim());
      setTyped('');
    } catch (failure) {
      setError(authErrorText(failure, app.common, auth));
    } finally {
      setPending(null);
    }
  };
  const remove = async () => {
    if (pending) return;
    setPending('delete');
    setError(null);
    try {
      await onDeleteKey();
      setTyped('');
    } catch (failure) {
      setError(authErrorText(failure, app.common, auth));
    } finally {
      setPending(null);
    }
  };

  const status = keyLoading ? copy.checking : keyConfigured ? copy.configured : copy.notConfigured;
  return (
    <Section className="settings-section" sectionOpacity={0.72} p={4} g={3} testId="settings-key">
      <SettingsHeading icon={<LuKeyRound size={16} />} title={copy.openAiKey} help={copy.openAiKeyHelp}
        action={<Badge tone={keyConfigured ? 'primary' : 'neutral'} testId="key-status">{status}</Badge>} />
      <form className="key-editor-row" onSubmit={submit}>
        <Field className="key-editor-field" error={error ?? undefined}>
          <TextField type="password" autoComplete="off" spellCheck={false} value={typed} disabled={pending !== null}
            aria-label={keyConfigured ? copy.replaceKeyAria : copy.keyAria}
            placeholder={keyConfigured ? copy.replaceKeyPlaceholder : copy.keyPlaceholder}
            leftSlot={<LuShield size={14} />} testId="key-input"
            onChange={(e) => { setTyped(e.target.value); setError(null); }} />
        </Field>
        <Button type="submit" tone="primary" v="soft" size={2} loading={pending === 'save'}
          disabled={typed.trim() === '' || pending !== null} testId="key-save">
          {keyConfigured ? copy.replaceKey : copy.saveKey}
        </Button>
        {keyConfigured && (
          <Button tone="danger" v="ghost" size={2} loading={pending === 'delete'} disabled={pending !== null}
            onClick={remove} testId="key-remove">{copy.removeKey}</Button>
        )}
      </form>
    </Section>
  );
}

export const SettingsView = memo(function SettingsView(props: SettingsViewProps) {
  const { app } = useAppI18n();
  const copy = app.settings;
  const { settings, devices, devicesLoading, devicesError, locked, onChannelChange, onRefreshDevices } = props;
  const conflict = findFeedbackConflict(settings, devices);
  const groupDisabled = locked || devicesLoading;
  const email = typeof props.user.email === 'string' && props.user.email ? props.user.email
    : typeof props.user.username === 'string' ? props.user.username : '';

  return (
    <ScrollArea className="settings-scroll" scrollbars="vertical" highlights highlightH={36} highlightColor="#000000" testId="settings-scroll">
      <div className="settings-content">
        <KeySection keyConfigured={props.keyConfigured} keyLoading={props.keyLoading} onSaveKey={props.onSaveKey} onDeleteKey={props.onDeleteKey} />

        <Section className="settings-section" sectionOpacity={0.72} p={4} g={3} testId="settings-routing">
          <SettingsHeading icon={<LuAudioLines size={16} />} title={copy.audioRouting} help={copy.audioRoutingHelp}
            action={(
              <Tooltip content={copy.refreshDevices}>
                <IconButton v="ghost" size={2} aria-label={copy.refreshDevices} icon={<LuRefreshCw size={15} />}
                  loading={devicesLoading} disabled={locked} onClick={onRefreshDevices} testId="devices-refresh" />
              </Tooltip>
            )} />
          {locked && <Alert tone="info" testId="routing-locked">{copy.stopBeforeRouting}</Alert>}
          {devicesError && (
            <Alert tone="danger" testId="devices-error"
              action={<Button size={1} v="surface" loading={devicesLoading} onClick={onRefreshDevices}>{app.common.retry}</Button>}>
              {devicesError}
            </Alert>
          )}
          {conflict && <Alert tone="warning" title={copy.feedbackBlocked} testId="routing-feedback">{feedbackMessage(conflict, app.validation)}</Alert>}
          <div className="routing-groups">
            <RoutingGroup channel="microphone" title={app.channel.microphone} sourceLabel={copy.microphoneInput}
              sources={devices.inputs} outputs={devices.outputs} settings={settings.microphone} disabled={groupDisabled} onChange={onChannelChange} />
            <RoutingGroup channel="system" title={app.channel.system} sourceLabel={copy.systemCapture}
              sources={devices.systemSources} outputs={devices.outputs} settings={settings.system} disabled={groupDisabled} onChange={onChannelChange} />
          </div>
        </Section>

        <Section className="settings-section account-section" sectionOpacity={0.72} p={3} g={2} testId="settings-account">
          {props.signOutError && <Alert tone="danger">{props.signOutError}</Alert>}
          <div className="account-row">
            <Avatar size={4} fallback={(Array.from(props.profileName)[0] ?? 'K').toUpperCase()} />
            <div className="account-copy">
              <span className="account-name" dir="auto">{props.profileName}</span>
              {email && <span className="account-email" dir="ltr">{email}</span>}
            </div>
            <Button className="sign-out-button" v="surface" tone="neutral" size={2} loading={props.signOutPending}
              onClick={props.onSignOut} testId="sign-out">{copy.signOut}</Button>
          </div>
        </Section>
      </div>
    </ScrollArea>
  );
});
