// The page's only way to the native side, injected by the shell before any page script runs.
// It is defined read-only and frozen, so page code can neither replace nor extend it.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KELVARA__')) return;

  const LISTEN = 'shell_event_listen';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvara;
  const post = handler ? handler.postMessage.bind(handler) : null;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const callbacks = new Map(); // callback id -> { fn, once }
  const listeners = new Map(); // event name -> Map(event id -> callback id)
  let nextCallback = 1;

  function send(message) {
    if (!post) return Promise.reject('The native bridge is not available.');
    return post(message).then(function (reply) {
      if (typeof reply !== 'string') throw 'The native side did not answer.';
      const envelope = parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }

  function message(cmd, args) {
    if (args instanceof ArrayBuffer) return { cmd: cmd, bytes: Array.from(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args))
      return { cmd: cmd, bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    return { cmd: cmd, args: stringify(args === undefined ? {} : args) };
  }

  // A listener is recorded only once the shell accepted it, and from the arguments the shell
  // read, so missing or odd arguments give the shell's own error and never a page exception.
  function remember(args, eventId) {
    const event = args.event;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(eventId, args.handler);
    return eventId;
  }

  // Resolves with the command's result, or rejects with its error value exactly as sent.
  // Never throws: whatever the arguments, the answer is a promise.
  function invoke(cmd, args) {
    try {
      if (typeof cmd !== 'string') return Promise.reject('The command name must be a string.');
      const result = send(message(cmd, args));
      if (cmd !== LISTEN) return result;
      return result.then(function (eventId) {
        return remember(args, eventId);
      });
    } catch (error) {
      return Promise.reject(String((error && error.message) || error));
    }
  }

  // Turns a page function into a numeric id through which the shell can call it.
  function transformCallback(fn, once) {
    if (typeof fn !== 'function') throw new TypeError('callback must be a function');
    const id = nextCallback++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Drops the page side of an event listener; the shell's unlisten command ends the other side.
  function unregisterListener(event, eventId) {
    const byId = listeners.get(event);
    if (!byId || !byId.has(eventId)) return;
    callbacks.delete(byId.get(eventId));
    byId.delete(eventId);
  }

  // One listener call, with the payload as JSON text.
  function dispatch(callbackId, event, eventId, payloadText) {
    const byId = listeners.get(event);
    if (byId && byId.has(eventId) && byId.get(eventId) !== callbackId) return;
    const entry = callbacks.get(callbackId);
    if (!entry) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    if (entry.once) callbacks.delete(callbackId);
    entry.fn({ event: event, id: eventId, payload: payload });
  }

  // Called by the shell with the page's events since its last call, as JSON text: an array of
  // [callback id, event, event id, payload text], one per matching listener, in sending order.
  // A listener that throws loses only its own call.
  function deliver(callsText) {
    const calls = parse(callsText);
    for (let i = 0; i < calls.length; ++i) {
      const call = calls[i];
      try {
        dispatch(call[0], call[1], call[2], call[3]);
      } catch (error) {
        // the listener's own fault; the others still run
      }
    }
  }

  const bridge = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    unregisterListener: unregisterListener,
    deliver: deliver,
  });
  Object.defineProperty(window, '__KELVARA__', {
    value: bridge, writable: false, configurable: false, enumerable: false,
  });
})();
