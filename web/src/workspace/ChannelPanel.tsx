// One channel of the Live tab: its state, its level, its mode, language and playback.
import { memo, useCallback, useLayoutEffect, useRef } from 'react';
import { LuMic, LuMonitor } from 'react-icons/lu';
import { Badge, Section, Segmented, Select, Switch } from '../kit';
import { useAppI18n } from '../i18n';
import { targetLanguageOptions, type ChannelSettings, type RealtimeChannel, type RealtimeMode } from '../workspace_settings';
import { InfoButton } from './InfoButton';
import { PlaybackControl } from './PlaybackControl';
import type { ChannelStatus } from './session_state';
import { useSessionSlice, type SessionStore } from './session_store';

export interface ChannelPanelProps {
  channel: RealtimeChannel;
  settings: ChannelSettings;
  /** Its status, error and level are read from here, each by the part that shows it. */
  session: SessionStore;
  locked: boolean;
  playbackLocked: boolean;
  playbackPending: boolean;
  onChange: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  onPlaybackChange: (channel: RealtimeChannel, enabled: boolean) => void;
  onPlaybackVolumeChange: (channel: RealtimeChannel, volumeDb: number) => void;
}

const STATUS_TONES: Partial<Record<ChannelStatus, 'info' | 'neutral' | 'danger'>> = {
  starting: 'info', listening: 'info', stopping: 'neutral', error: 'danger',
};

export const ChannelPanel = memo(function ChannelPanel({
  channel, settings, session, locked, playbackLocked, playbackPending, onChange, onPlaybackChange, onPlaybackVolumeChange,
}: ChannelPanelProps) {
  const { app, locale } = useAppI18n();
  const status = useSessionSlice(session, (s) => s.channels[channel].status);
  const failed = useSessionSlice(session, (s) => s.channels[channel].error !== null);
  const copy = app.channel;
  const mic = channel === 'microphone';
  const translate = settings.mode === 'translate';
  const playbackOn = translate && settings.playbackEnabled;
  const statusLabel: Partial<Record<ChannelStatus, string>> = {
    starting: copy.starting, listening: copy.live, stopping: copy.stopping, error: copy.error,
  };
  const tone = STATUS_TONES[status];
  const options = targetLanguageOptions(locale);
  // A stored language outside the offered ones shows as not chosen: the label rests, the placeholder shows.
  const language = options.some((o) => o.value === settings.targetLanguage) ? settings.targetLanguage : null;

  return (
    <Section className={`channel-panel${settings.enabled ? '' : ' is-disabled'}`} g={3} sectionOpacity={0.78}
      data-channel={channel} testId={`channel-${channel}`}>
      <div className="channel-heading">
        <span className="channel-icon" aria-hidden="true">{mic ? <LuMic size={16} /> : <LuMonitor size={16} />}</span>
        <span className="channel-title-copy">
          <span className="channel-title">{mic ? copy.microphone : copy.system}</span>
          <InfoButton label={mic ? copy.microphoneAbout : copy.systemAbout} content={mic ? copy.microphoneHelp : copy.systemHelp} />
        </span>
        {tone && <Badge className="channel-status" tone={tone} size={1} testId={`channel-${channel}-status`}>{statusLabel[status]}</Badge>}
        <Switch checked={settings.enabled} disabled={locked} aria-label={mic ? copy.microphoneAria : copy.systemAria}
          testId={`channel-${channel}-enabled`} onCheckedChange={(enabled) => onChange(channel, { enabled })} />
      </div>
      <LevelMeter channel={channel} session={session} label={copy.inputLevel} />
      <div className="channel-controls-row">
        <Segmented className="channel-mode" size={2} value={settings.mode} testId={`channel-${channel}-mode`}
          items={[
            { value: 'transcribe', label: copy.transcribe, disabled: locked },
            { value: 'translate', label: copy.translate, disabled: locked },
          ]}
          onValueChange={(mode) => onChange(channel, { mode: mode as RealtimeMode })} />
        <Select size={2} floatingLabel={copy.language} items={options.map((o) => ({ value: o.value, label: o.label }))} value={language}
          disabled={locked || !translate} testId={`channel-${channel}-language`}
          onValueChange={(value) => { if (value) onChange(channel, { targetLanguage: value }); }} />
        <PlaybackControl playbackOn={playbackOn} playbackPending={playbackPending}
          disabled={!settings.enabled || !translate || playbackLocked} volumeDb={settings.playbackVolumeDb}
          tooltip={!translate ? copy.playbackTranslateOnly : playbackOn ? copy.mutePlayback : copy.playPlayback}
          toggleLabel={playbackOn ? copy.disablePlayback : copy.enablePlayback} volumeLabel={copy.playbackVolume}
          testId={`channel-${channel}-playback`}
          onPlaybackChange={(enabled) => onPlaybackChange(channel, enabled)}
          onVolumeChange={(value) => onPlaybackVolumeChange(channel, value)} />
      </div>
      {failed && <div className="channel-error" role="alert">{app.validation.realtimeFailed}</div>}
    </Section>
  );
});

/**
 * The channel's input level: the one part of the panel that each level event redraws. Ten of them
 * come a second per channel, and a render through React cost more than the drawing: each is
 * written straight to the meter when the meters' lane shows. A render (a language switch) writes
 * the level of that moment.
 */
function LevelMeter({ channel, session, label }: { channel: RealtimeChannel; session: SessionStore; label: string }) {
  const { format } = useAppI18n();
  const meter = useRef<HTMLDivElement | null>(null);
  const fill = useRef<HTMLSpanElement | null>(null);
  const describe = useCallback((level: number) => format(label, { percent: Math.round(level * 100) }), [format, label]);
  const levelNow = useCallback(() => session.getState().channels[channel].level, [session, channel]);
  useLayoutEffect(() => {
    const show = () => {
      const level = levelNow();
      fill.current?.style.setProperty('transform', `scaleX(${level})`);
      meter.current?.setAttribute('aria-label', describe(level));
    };
    show(); // a level that came between the render and now
    return session.subscribe(show, 'meters');
  }, [session, levelNow, describe]);
  const level = levelNow();
  return (
    <div ref={meter} className="audio-level" role="img" aria-label={describe(level)} data-testid={`channel-${channel}-level`}>
      <span ref={fill} style={{ transform: `scaleX(${level})` }} />
    </div>
  );
}
