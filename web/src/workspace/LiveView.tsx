// The Live tab: why a session cannot start, what went wrong, the two channels and the transcript.
import { memo } from 'react';
import { Alert, Button } from '../kit';
import type { AudioDeviceInventory } from '../bridge/types';
import { useAppI18n } from '../i18n';
import type { ChannelSettings, RealtimeChannel, WorkspaceSettings } from '../workspace_settings';
import { ChannelPanel } from './ChannelPanel';
import { useSessionSlice, type SessionStore } from './session_store';
import { feedbackMessage, findFeedbackConflict, startValidationMessage, type StartValidation } from './start_validation';
import { TranscriptPanel } from './TranscriptPanel';

export interface LiveViewProps {
  settings: WorkspaceSettings;
  devices: AudioDeviceInventory;
  session: SessionStore;
  validation: StartValidation;
  keyConfigured: boolean;
  active: boolean;
  actionPending: boolean;
  playbackPending: Record<RealtimeChannel, boolean>;
  error: string | null;
  onChannelChange: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  onPlaybackChange: (channel: RealtimeChannel, enabled: boolean) => void;
  onPlaybackVolumeChange: (channel: RealtimeChannel, volumeDb: number) => void;
  onOpenSettings: () => void;
  onClearTranscript: () => void;
}

/** The transcript: the one part of the tab that each new word redraws, so the rest is not. */
function LiveTranscript({ session, onClear }: { session: SessionStore; onClear: () => void }) {
  const entries = useSessionSlice(session, (s) => s.transcript);
  return <TranscriptPanel entries={entries} onClear={onClear} />;
}

export const LiveView = memo(function LiveView(props: LiveViewProps) {
  const { app } = useAppI18n();
  const { validation, keyConfigured, active, actionPending, session, settings } = props;
  const locked = active || actionPending;
  const conflict = active ? findFeedbackConflict(settings, props.devices) : null;
  const setup = !active && !validation.valid;
  return (
    <div className="live-view">
      <div className="live-notices">
        {setup && (
          <div className="live-setup-notice" role="status" data-tone={validation.code === 'feedback' || keyConfigured ? 'warning' : 'info'}
            data-testid="live-setup-notice">
            <span>{keyConfigured ? startValidationMessage(validation, app.validation) : app.live.openAiKeyRequired}</span>
            <Button v="ghost" size={1} onClick={props.onOpenSettings} testId="live-open-settings">{app.common.settings}</Button>
          </div>
        )}
        {props.error && <Alert tone="danger" className="live-alert" testId="live-error">{props.error}</Alert>}
        {conflict && <Alert tone="warning" className="live-alert" testId="live-conflict">{feedbackMessage(conflict, app.validation)}</Alert>}
      </div>
      <div className="channel-grid">
        {(['microphone', 'system'] as const).map((channel) => (
          <ChannelPanel key={channel} channel={channel} settings={settings[channel]} session={session}
            locked={locked} playbackLocked={actionPending} playbackPending={props.playbackPending[channel]}
            onChange={props.onChannelChange} onPlaybackChange={props.onPlaybackChange}
            onPlaybackVolumeChange={props.onPlaybackVolumeChange} />
        ))}
      </div>
      <LiveTranscript session={session} onClear={props.onClearTranscript} />
    </div>
  );
});
