// The session state held outside React, so each part of the screen subscribes to its own slice:
// a level event, two in three of a live session's events, then redraws one meter and nothing else.
import { useSyncExternalStore } from 'react';
import { initialSessionState, workspaceSessionReducer, type WorkspaceSessionAction, type WorkspaceSessionState } from './session_state';

export interface SessionStore {
  getState: () => WorkspaceSessionState;
  dispatch: (action: WorkspaceSessionAction) => void;
  subscribe: (listener: () => void) => () => void;
}

/** Arranges for `show` to run once, when the changes made so far are to reach the screen. */
export type SessionPresenter = (show: () => void) => void;

/** A live session sends some sixty events a second, and without compositing every redraw costs the
 *  window area it touches: the screen takes the changes at most this often. */
export const PRESENT_INTERVAL_MS = 100;

/** The first change after a pause shows at the next frame; those that follow, together, a frame
 *  at least `intervalMs` after the last one shown. */
export function framePresenter(intervalMs = PRESENT_INTERVAL_MS): SessionPresenter {
  let shownAt = -Infinity;
  return (show) => {
    const wait = Math.max(0, shownAt + intervalMs - performance.now());
    setTimeout(() => requestAnimationFrame((at) => { shownAt = at; show(); }), wait);
  };
}

export const presentAtOnce: SessionPresenter = (show) => show();

export function createSessionStore(
  initial: WorkspaceSessionState = initialSessionState(), present: SessionPresenter = framePresenter(),
): SessionStore {
  let state = initial;
  let showing = false;
  const listeners = new Set<() => void>();
  const show = () => {
    showing = false;
    for (const listener of [...listeners]) listener();
  };
  return {
    getState: () => state,
    dispatch: (action) => {
      const next = workspaceSessionReducer(state, action);
      if (next === state) return;
      state = next;
      if (showing) return;
      showing = true;
      present(show);
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
  };
}

/** The slice `select` picks (a primitive or a reference the reducer keeps), re-rendering only when it changes. */
export function useSessionSlice<T>(store: SessionStore, select: (state: WorkspaceSessionState) => T): T {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
