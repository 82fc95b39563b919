import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useFakeTimers } from '../../setup';
import { UIProvider } from '../../../src/kit';
import { PlaybackControl, VOLUME_CLOSE_DELAY_MS } from '../../../src/workspace/PlaybackControl';
import { formatVolumeDb, volumeRange } from '../../../src/workspace/volume';

describe('volume text and track', () => {
  it.each([[0, '0 dB'], [5, '+5 dB'], [-7, '-7 dB'], [-24, '-24 dB'], [12, '+12 dB']])('%s reads %s', (value, text) => {
    expect(formatVolumeDb(value)).toBe(text);
  });
  it.each([[-24, 0, 200 / 3], [12, 200 / 3, 100], [0, 200 / 3, 200 / 3]])('at %s dB the highlight runs from %s to %s percent', (value, start, end) => {
    const range = volumeRange(value);
    expect(range.start).toBeCloseTo(start, 10);
    expect(range.end).toBeCloseTo(end, 10);
  });
});

describe('the volume popover opens on hover and survives a drag', () => {
  const ui = (disabled = false, onVolumeChange = vi.fn()) => (
    <UIProvider locale="en">
      <PlaybackControl playbackOn playbackPending={false} disabled={disabled} volumeDb={0} tooltip="Mute" toggleLabel="Disable"
        volumeLabel="Volume" onPlaybackChange={() => {}} onVolumeChange={onVolumeChange} testId="pc" />
    </UIProvider>
  );
  const trigger = () => screen.getByTestId('pc-popover');
  // The panel stays in the page while closed, hidden.
  const state = () => {
    const panel = screen.queryByTestId('pc-popover-content');
    return !panel || panel.hidden ? 'gone' : panel.getAttribute('data-state');
  };
  const wait = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

  it('moving from the toggle into the panel within the delay keeps it open', async () => {
    useFakeTimers();
    render(ui());
    fireEvent.mouseEnter(trigger());
    await wait(200);
    expect(state()).not.toBe('gone');
    fireEvent.mouseLeave(trigger());
    await wait(VOLUME_CLOSE_DELAY_MS - 40);
    fireEvent.mouseEnter(screen.getByTestId('pc-popover-content'));
    await wait(500);
    expect(state()).toBe('open');
    fireEvent.mouseLeave(screen.getByTestId('pc-popover-content'));
    await wait(VOLUME_CLOSE_DELAY_MS + 1);
    expect(state()).not.toBe('open');
  });

  it('a drag that leaves both areas keeps it open until the release, then closes after the delay', async () => {
    useFakeTimers();
    const onVolumeChange = vi.fn();
    render(ui(false, onVolumeChange));
    fireEvent.mouseEnter(trigger());
    await wait(200);
    const content = screen.getByTestId('pc-popover-content');
    fireEvent.mouseLeave(trigger());
    fireEvent.mouseEnter(content);
    fireEvent.pointerDown(screen.getByTestId('pc-slider'));
    fireEvent.change(screen.getByTestId('pc-slider'), { target: { value: '-9' } });
    fireEvent.mouseLeave(content);
    fireEvent.pointerDown(document.body);
    await wait(1000);
    expect(state()).toBe('open');
    expect(onVolumeChange).toHaveBeenCalledWith(-9);
    fireEvent.pointerUp(window);
    await wait(VOLUME_CLOSE_DELAY_MS - 1);
    expect(state()).toBe('open');
    await wait(2);
    expect(state()).not.toBe('open');
  });

  it('disabling the control closes it at once, and a disabled control never opens', async () => {
    useFakeTimers();
    const view = render(ui());
    fireEvent.mouseEnter(trigger());
    await wait(200);
    expect(state()).toBe('open');
    view.rerender(ui(true));
    await wait(0);
    expect(state()).not.toBe('open');
    await wait(400);
    fireEvent.mouseEnter(trigger());
    await wait(200);
    expect(state()).toBe('gone');
  });

  it('Tab from the toggle goes on as usual while the panel is not on the screen yet', async () => {
    useFakeTimers();
    render(ui());
    const toggle = screen.getByTestId('pc-toggle');
    act(() => toggle.focus());
    await wait(200);
    expect(screen.getByTestId('pc-popover-content').style.visibility).toBe('hidden');
    expect(fireEvent.keyDown(toggle, { key: 'Tab' })).toBe(true);
  });

  // [label, focused before the key, Shift held, focused after]
  it.each([
    ['Tab from the toggle goes to the slider', 'pc-toggle', false, 'pc-slider'],
    ['Shift+Tab from the toggle goes to what precedes it', 'pc-toggle', true, 'before'],
    ['Shift+Tab from the slider goes back to the toggle', 'pc-slider', true, 'pc-toggle'],
    ['Tab from the slider goes to what follows the toggle', 'pc-slider', false, 'after'],
  ])('%s', async (_, from, shift, to) => {
    useFakeTimers();
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockImplementation(() => ({ left: 10, top: 10, right: 90, bottom: 40, width: 80, height: 30, x: 10, y: 10, toJSON: () => ({}) }) as DOMRect);
    try {
      render(<><button data-testid="before">before</button>{ui()}<button data-testid="after">after</button></>);
      act(() => screen.getByTestId('pc-toggle').focus());
      await wait(200);
      act(() => screen.getByTestId(from).focus());
      const taken = !fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: shift });
      expect({ taken, focused: document.activeElement?.getAttribute('data-testid') }).toEqual({ taken: true, focused: to });
    } finally { spy.mockRestore(); }
  });

  it('the toggle says whether the panel is open and names it, as the popover it invokes; the area around it says nothing', async () => {
    useFakeTimers();
    render(ui());
    const toggle = screen.getByTestId('pc-toggle');
    const panel = screen.getByTestId('pc-popover-content');
    const names = () => ['aria-controls', 'popovertarget'].map((name) => toggle.getAttribute(name));
    expect([toggle.getAttribute('aria-expanded'), panel.hidden, panel.getAttribute('popover')]).toEqual(['false', true, 'manual']);
    expect(names()).toEqual([panel.id, panel.id]);
    fireEvent.mouseEnter(trigger());
    await wait(200);
    expect([toggle.getAttribute('aria-expanded'), panel.hidden]).toEqual(['true', false]);
    expect(names()).toEqual([panel.id, panel.id]);
    expect(panel.id).not.toBe('');
    expect(['aria-expanded', 'aria-controls'].filter((name) => trigger().hasAttribute(name))).toEqual([]);
  });

  // Escape from the panel, opened by the pointer, gives the focus to the toggle and leaves the panel
  // closed there, until the user opens it or moves on.
  it.each([
    ['Enter or Space on the toggle (its click)', (toggle: HTMLElement) => { fireEvent.click(toggle); }],
    ['the focus moving on and coming back', (toggle: HTMLElement) => {
      act(() => screen.getByTestId('after').focus());
      act(() => toggle.focus());
    }],
  ])('Escape closes the panel with the focus on the toggle; %s opens it again', async (_, reopen) => {
    useFakeTimers();
    render(<>{ui()}<button data-testid="after">after</button></>);
    fireEvent.mouseEnter(trigger());
    await wait(200);
    act(() => screen.getByTestId('pc-slider').focus());
    fireEvent.keyDown(screen.getByTestId('pc-slider'), { key: 'Escape' });
    await wait(400);
    const toggle = screen.getByTestId('pc-toggle');
    expect([state(), document.activeElement]).toEqual(['gone', toggle]);
    reopen(toggle);
    await wait(200);
    expect(state()).toBe('open');
  });

  it('the slider is left to right and reads its value in dB', async () => {
    useFakeTimers();
    render(ui());
    fireEvent.mouseEnter(trigger());
    await wait(200);
    const slider = screen.getByTestId('pc-slider');
    expect([slider.getAttribute('dir'), slider.getAttribute('aria-valuetext'), slider.getAttribute('min'), slider.getAttribute('max')])
      .toEqual(['ltr', '0 dB', '-24', '12']);
    expect(screen.getByText('Volume').id).toBe(slider.getAttribute('aria-labelledby'));
  });
});
