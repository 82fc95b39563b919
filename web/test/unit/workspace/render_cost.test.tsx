// Level events arrive about forty times a second: they redraw the channel's meter alone, not the
// settings tab, the transcript or either channel panel, and without a render of React's at all.
// A transcript delta redraws the transcript alone, not the tab around it.
import { act, render, screen, waitFor } from '@testing-library/react';
import { memo, Profiler, StrictMode, type ComponentProps } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fake_bridge.js';
import { AppI18nProvider } from '../../../src/i18n';
import { UIProvider } from '../../../src/kit';
import { presentAtOnce } from '../../../src/workspace/session_store';

const renders = vi.hoisted(() => ({ settings: 0, live: 0, transcript: 0, microphone: 0, system: 0 }));

vi.mock('../../../src/workspace/SettingsView', async (original) => {
  const real = await original<typeof import('../../../src/workspace/SettingsView')>();
  return {
    ...real,
    SettingsView: memo(function Counted(props: ComponentProps<typeof real.SettingsView>) {
      renders.settings++;
      return <real.SettingsView {...props} />;
    }),
  };
});
vi.mock('../../../src/workspace/ChannelPanel', async (original) => {
  const real = await original<typeof import('../../../src/workspace/ChannelPanel')>();
  const Panel = memo(function Counted(props: ComponentProps<typeof real.ChannelPanel>) {
    renders[props.channel]++;
    return <real.ChannelPanel {...props} />;
  });
  return {
    ...real,
    // Placed at each render of the Live tab, whether or not the panel then redraws.
    ChannelPanel: function Placed(props: ComponentProps<typeof real.ChannelPanel>) {
      renders.live++;
      return <Panel {...props} />;
    },
  };
});
vi.mock('../../../src/workspace/TranscriptPanel', async (original) => {
  const real = await original<typeof import('../../../src/workspace/TranscriptPanel')>();
  return {
    ...real,
    TranscriptPanel: memo(function Counted(props: ComponentProps<typeof real.TranscriptPanel>) {
      renders.transcript++;
      return <real.TranscriptPanel {...props} />;
    }),
  };
});

const { Workspace } = await import('../../../src/workspace/Workspace');

afterEach(() => { delete window.__KELVARA__; });

describe('render cost', () => {
  it('level events reach the meter without a render; a transcript delta re-renders the transcript alone', async () => {
    const fake = installFakeBridge(window);
    fake.handle('audio_list_devices', () => ({ inputs: [], outputs: [], systemSources: [] }));
    fake.handle('openai_key_status', () => ({ configured: true }));
    fake.handle('realtime_stop_all', () => null);
    const user = { email: 'a@b.c' };
    const onSignOut = () => {};
    let commits = 0;
    render(
      <StrictMode>
        <Profiler id="workspace" onRender={() => { commits++; }}>
          <AppI18nProvider initialLocale="en">
            <UIProvider locale="en">
              <Workspace user={user} profileName="A" signOutPending={false} signOutError={null} onSignOut={onSignOut} present={presentAtOnce} />
            </UIProvider>
          </AppI18nProvider>
        </Profiler>
      </StrictMode>,
    );
    await waitFor(() => expect(fake.listenerCount('realtime:event')).toBe(1));
    await act(async () => { fake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'a', delta: 'hi' }); });
    const before = { ...renders };
    const commitsBefore = commits;
    for (let i = 1; i <= 20; i++) {
      await act(async () => { fake.emit('realtime:event', { channel: 'microphone', kind: 'level', level: i / 40 }); });
    }
    // Only the meter redraws: no panel, not even the channel's own, and nothing through React.
    expect(renders).toEqual(before);
    expect(commits).toBe(commitsBefore);
    const meter = screen.getByTestId('channel-microphone-level');
    expect(meter.getAttribute('aria-label')).toBe('Input level 50%');
    expect((meter.firstElementChild as HTMLElement).style.transform).toBe('scaleX(0.5)');
    await act(async () => { fake.emit('realtime:event', { channel: 'microphone', kind: 'input_transcript_delta', segmentId: 'a', delta: '!' }); });
    expect(renders.transcript).toBeGreaterThan(before.transcript);
    expect(renders.live).toBe(before.live);
    expect(renders.settings).toBe(before.settings);
    expect(renders.system).toBe(before.system);
  });
});
