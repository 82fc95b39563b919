// The page's only way to the native side: the shell injects a private bridge object before the
// page's scripts run. Everything else in the front end goes through these two functions.

export type EventRecord<T = unknown> = { event: string; id: number; payload: T };

export interface PageBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (value: unknown) => void, once?: boolean): number;
  unregisterCallback?(callbackId: number): void;
  unregisterListener?(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __KELVARA__?: PageBridge;
  }
}

const NO_BRIDGE = 'The native bridge is not available.';

function bridge(): PageBridge {
  const found = window.__KELVARA__;
  if (!found) throw new Error(NO_BRIDGE);
  return found;
}

export function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function listenEvent<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<() => Promise<void>> {
  const shell = bridge();
  const callbackId = shell.transformCallback((value) => handler(value as EventRecord<T>));
  let eventId: number;
  try {
    eventId = await shell.invoke('shell_event_listen', { event, target: { kind: 'Any' }, handler: callbackId }) as number;
  } catch (error) {
    shell.unregisterCallback?.(callbackId);
    throw error;
  }
  // The page side goes first, so no event reaches the handler while the shell is still unlistening.
  return async () => {
    shell.unregisterListener?.(event, eventId);
    await shell.invoke('shell_event_unlisten', { event, eventId });
  };
}
