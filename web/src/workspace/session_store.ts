// The session state held outside React, so each part of the screen subscribes to its own slice:
// a level event, two in three of a live session's events, then redraws one meter and nothing else.
import { useCallback, useSyncExternalStore } from 'react';
import type { RealtimeChannel } from '../workspace_settings';
import { initialSessionState, workspaceSessionReducer, type WorkspaceSessionAction, type WorkspaceSessionState } from './session_state';

/** The meters are shown on a lane of their own; everything else on the main lane. */
export type SessionLane = 'main' | 'meters';

export interface SessionStore {
  getState: () => WorkspaceSessionState;
  dispatch: (action: WorkspaceSessionAction) => void;
  subscribe: (listener: () => void, lane?: SessionLane) => () => void;
}

export interface SessionPresenter {
  /** Arranges for `show` to run once, when the changes made so far are to reach the screen. */
  present: (show: () => void) => void;
  /** Runs `show` in the frame after the one being drawn. */
  nextFrame: (show: () => void) => void;
}

/** A live session sends some sixty events a second, and without compositing every redraw costs the
 *  window area it touches: the screen takes the changes at most this often. */
export const PRESENT_INTERVAL_MS = 100;

/** The first change after a pause shows at the next frame; those that follow, together, a frame
 *  at least `intervalMs` after the last one shown. */
export function framePresenter(intervalMs = PRESENT_INTERVAL_MS): SessionPresenter {
  let shownAt = -Infinity;
  return {
    present: (show) => {
      const wait = Math.max(0, shownAt + intervalMs - performance.now());
      setTimeout(() => requestAnimationFrame((at) => { shownAt = at; show(); }), wait);
    },
    nextFrame: (show) => { requestAnimationFrame(() => show()); },
  };
}

export const presentAtOnce: SessionPresenter = { present: (show) => show(), nextFrame: (show) => show() };

const CHANNELS: readonly RealtimeChannel[] = ['microphone', 'system'];

function levelsDiffer(a: WorkspaceSessionState, b: WorkspaceSessionState): boolean {
  return CHANNELS.some((channel) => a.channels[channel].level !== b.channels[channel].level);
}

function restDiffers(a: WorkspaceSessionState, b: WorkspaceSessionState): boolean {
  return a.transcript !== b.transcript || CHANNELS.some((channel) =>
    a.channels[channel].status !== b.channels[channel].status || a.channels[channel].error !== b.channels[channel].error);
}

/**
 * Without compositing the engine redraws, at each frame, the box around everything that changed in
 * it: meters at the top and transcript rows at the bottom make that most of the window. So when
 * both changed, the meters follow one frame after the rest, and each frame redraws only its own.
 */
export function createSessionStore(
  initial: WorkspaceSessionState = initialSessionState(), presenter: SessionPresenter = framePresenter(),
): SessionStore {
  let state = initial;
  let showing = false;
  const changed: Record<SessionLane, boolean> = { main: false, meters: false };
  const listeners: Record<SessionLane, Set<() => void>> = { main: new Set(), meters: new Set() };
  const notify = (lane: SessionLane) => {
    for (const listener of [...listeners[lane]]) listener();
  };
  const show = () => {
    showing = false;
    const { main, meters } = changed;
    changed.main = changed.meters = false;
    if (main) notify('main');
    if (meters && main) presenter.nextFrame(() => notify('meters'));
    else if (meters) notify('meters');
  };
  return {
    getState: () => state,
    dispatch: (action) => {
      const next = workspaceSessionReducer(state, action);
      if (next === state) return;
      if (levelsDiffer(state, next)) changed.meters = true;
      if (restDiffers(state, next)) changed.main = true;
      state = next;
      if (showing) return;
      showing = true;
      presenter.present(show);
    },
    subscribe: (listener, lane = 'main') => {
      listeners[lane].add(listener);
      return () => { listeners[lane].delete(listener); };
    },
  };
}

/** The slice `select` picks (a primitive or a reference the reducer keeps), re-rendering only when
 *  it changes; `lane` says when its changes are shown. */
export function useSessionSlice<T>(store: SessionStore, select: (state: WorkspaceSessionState) => T, lane: SessionLane = 'main'): T {
  const read = () => select(store.getState());
  const subscribe = useCallback((listener: () => void) => store.subscribe(listener, lane), [store, lane]);
  return useSyncExternalStore(subscribe, read, read);
}
