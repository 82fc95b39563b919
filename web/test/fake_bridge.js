// @ts-check
// A stand-in for the shell's page bridge, shared by the unit tests and the browser tests. It must stay
// self-contained: the browser tests pass `installFakeBridge` to the page as source text.

/**
 * Installs `window.__KELVARA__` (what the page calls) and returns the controller tests script it with.
 * @param {any} win
 */
export function installFakeBridge(win) {
  const handlers = new Map();
  const callbacks = new Map();
  const listeners = new Map();
  const calls = [];
  let nextCallback = 1;
  let nextEvent = 1;

  const builtins = {
    shell_event_listen(args) {
      const id = nextEvent++;
      listeners.set(id, { event: args.event, handler: args.handler });
      return id;
    },
    shell_event_unlisten(args) {
      listeners.delete(args.eventId);
      return null;
    },
  };

  const bridge = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = handlers.get(cmd) ?? builtins[cmd];
      if (!handler) return Promise.reject(`no handler for ${cmd}`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, (value) => {
        if (once) callbacks.delete(id);
        callback(value);
      });
      return id;
    },
    unregisterListener(_event, eventId) {
      const entry = listeners.get(eventId);
      if (entry) callbacks.delete(entry.handler);
    },
  };

  const controller = {
    calls,
    /** Answers `cmd` with `fn(args)`; a thrown value becomes the rejection. It may replace a built-in. */
    handle(cmd, fn) { handlers.set(cmd, fn); },
    emit(event, payload) {
      for (const [id, entry] of listeners) {
        if (entry.event !== event) continue;
        callbacks.get(entry.handler)?.({ event, id, payload });
      }
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    reset() {
      handlers.clear(); callbacks.clear(); listeners.clear(); calls.length = 0;
    },
  };

  win.__KELVARA__ = bridge;
  win.__kelvaraFake = controller;
  return controller;
}
