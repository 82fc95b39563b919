import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AppI18nProvider } from '../../../src/i18n';
import { UIProvider } from '../../../src/kit';
import { defaultWorkspaceSettings, type ChannelSettings } from '../../../src/workspace_settings';
import { ChannelPanel } from '../../../src/workspace/ChannelPanel';
import { createSessionStore } from '../../../src/workspace/session_store';

const noop = () => {};
function show(patch: Partial<ChannelSettings>, flags: { locked?: boolean; playbackLocked?: boolean } = {}) {
  render(
    <AppI18nProvider initialLocale="en">
      <UIProvider locale="en">
        <ChannelPanel channel="microphone" settings={{ ...defaultWorkspaceSettings().microphone, ...patch }}
          session={createSessionStore()} locked={flags.locked ?? false} playbackLocked={flags.playbackLocked ?? false}
          playbackPending={false} onChange={noop} onPlaybackChange={noop} onPlaybackVolumeChange={noop} />
      </UIProvider>
    </AppI18nProvider>,
  );
  const disabled = (el: Element) => (el as HTMLButtonElement).disabled || el.getAttribute('aria-disabled') === 'true';
  return {
    switch: disabled(screen.getByTestId('channel-microphone-enabled')),
    mode: disabled(screen.getByTestId('channel-microphone-mode-translate')),
    language: disabled(screen.getByTestId('channel-microphone-language-popover')),
    playback: disabled(screen.getByTestId('channel-microphone-playback-toggle')),
  };
}

describe('what a channel panel lets the user change', () => {
  it.each<[string, Partial<ChannelSettings>, { locked?: boolean; playbackLocked?: boolean }, Record<string, boolean>]>([
    ['an idle translate channel', {}, {}, { switch: false, mode: false, language: false, playback: false }],
    ['transcribe mode', { mode: 'transcribe' }, {}, { switch: false, mode: false, language: true, playback: true }],
    ['a running session', {}, { locked: true }, { switch: true, mode: true, language: true, playback: false }],
    ['a start or stop under way', {}, { locked: true, playbackLocked: true }, { switch: true, mode: true, language: true, playback: true }],
    ['a disabled channel', { enabled: false }, {}, { switch: false, mode: false, language: false, playback: true }],
  ])('%s', (_, patch, flags, expected) => {
    expect(show(patch, flags)).toEqual(expected);
  });

  it('transcribe mode shows playback as off with the translate-only tooltip text', () => {
    show({ mode: 'transcribe', playbackEnabled: true });
    const toggle = screen.getByTestId('channel-microphone-playback-toggle');
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    expect(toggle.getAttribute('aria-label')).toBe('Enable translated speech playback');
  });

  it('a stored language outside the offered ones shows nothing chosen, with the label resting', () => {
    show({ targetLanguage: 'xx' });
    const select = screen.getByTestId('channel-microphone-language-popover');
    expect(select.closest('[data-floating]')?.getAttribute('data-floating') ?? select.getAttribute('data-floating')).toBe('false');
    expect(screen.getByRole('combobox', { name: 'Language' })).toBeDefined();
  });
});
