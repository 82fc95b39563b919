// The session state held outside React, so each part of the screen subscribes to its own slice:
// a level event, two in three of a live session's events, then redraws one meter and nothing else.
import { useSyncExternalStore } from 'react';
import { initialSessionState, workspaceSessionReducer, type WorkspaceSessionAction, type WorkspaceSessionState } from './session_state';

export interface SessionStore {
  getState: () => WorkspaceSessionState;
  dispatch: (action: WorkspaceSessionAction) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createSessionStore(initial: WorkspaceSessionState = initialSessionState()): SessionStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch: (action) => {
      const next = workspaceSessionReducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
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
