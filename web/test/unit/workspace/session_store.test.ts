import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeTimers } from '../../setup';
import { createSessionStore, framePresenter, PRESENT_INTERVAL_MS } from '../../../src/workspace/session_store';

const delta = (text: string) => ({ type: 'event' as const, event: { channel: 'microphone' as const, kind: 'input_transcript_delta', segmentId: 's1', delta: text } });
const level = (value: number) => ({ type: 'event' as const, event: { channel: 'microphone' as const, kind: 'level', level: value } });

describe('session store presentation', () => {
  beforeEach(() => useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the first change at the next frame and folds a burst into one showing per interval', () => {
    const store = createSessionStore(undefined, framePresenter());
    const shown: number[] = [];
    store.subscribe(() => shown.push(store.getState().channels.microphone.level), 'meters');

    store.dispatch(level(0.1));
    expect(store.getState().channels.microphone.level).toBe(0.1); // the state itself is never late
    expect(shown).toEqual([]);
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    expect(shown).toEqual([0.1]);

    for (let i = 2; i <= 6; ++i) {
      store.dispatch(level(i / 10));
      vi.advanceTimersByTime(10);
    }
    expect(shown).toEqual([0.1]);
    vi.advanceTimersByTime(PRESENT_INTERVAL_MS);
    expect(shown).toEqual([0.1, 0.6]);
  });

  it('shows the meters a frame after the rest when both changed, and at once when they alone did', () => {
    const store = createSessionStore(undefined, framePresenter());
    const shown: string[] = [];
    store.subscribe(() => shown.push(`rows ${store.getState().transcript.length}`));
    store.subscribe(() => shown.push(`level ${store.getState().channels.microphone.level}`), 'meters');

    store.dispatch(level(0.3));
    store.dispatch(delta('a'));
    vi.advanceTimersToNextFrame();
    expect(shown).toEqual(['rows 1']);
    vi.advanceTimersToNextFrame();
    expect(shown).toEqual(['rows 1', 'level 0.3']);

    vi.advanceTimersByTime(PRESENT_INTERVAL_MS);
    store.dispatch(level(0.4));
    vi.advanceTimersToNextFrame();
    expect(shown).toEqual(['rows 1', 'level 0.3', 'level 0.4']);
  });

  it('an action that changes nothing asks for no showing', () => {
    const present = vi.fn();
    const store = createSessionStore(undefined, { present, nextFrame: (show) => show() });
    store.dispatch(level(0));
    store.dispatch({ type: 'clear-transcript' });
    expect(present).not.toHaveBeenCalled();
    store.dispatch(level(0.5));
    store.dispatch(level(0.7));
    expect(present).toHaveBeenCalledTimes(1);
  });
});
