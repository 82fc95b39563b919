import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../fake_bridge.js';
import { invokeCommand, listenEvent } from '../../../src/bridge/core';

afterEach(() => { delete window.__KELVARA__; });

describe('bridge', () => {
  it('passes an empty object when no arguments are given and hands back the native rejection as sent', async () => {
    const fake = installFakeBridge(window);
    fake.handle('auth_status', () => ({ phase: 'signedOut' }));
    fake.handle('realtime_stop', () => { throw 'No live session.'; });
    await expect(invokeCommand('auth_status')).resolves.toEqual({ phase: 'signedOut' });
    await expect(invokeCommand('realtime_stop', { channel: 1 })).rejects.toBe('No live session.');
    expect(fake.calls.map((c) => c.args)).toEqual([{}, { channel: 1 }]);
  });

  it('rejects instead of throwing when the shell has no bridge', async () => {
    await expect(invokeCommand('auth_status')).rejects.toThrow('The native bridge is not available.');
  });

  it('delivers events to the handler until unlistened, on both sides', async () => {
    const fake = installFakeBridge(window);
    const seen: unknown[] = [];
    const unlisten = await listenEvent<{ n: number }>('realtime:event', (record) => seen.push(record.payload));
    fake.emit('realtime:event', { n: 1 });
    fake.emit('auth:changed', { n: 9 });
    expect(fake.listenerCount('realtime:event')).toBe(1);
    await unlisten();
    fake.emit('realtime:event', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(fake.listenerCount('realtime:event')).toBe(0);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['shell_event_listen', 'shell_event_unlisten']);
  });

  it('drops the page-side listener before it asks the shell to unlisten, and completes with that call', async () => {
    const fake = installFakeBridge(window);
    const order: string[] = [];
    const shell = window.__KELVARA__!;
    let finishUnlisten!: () => void;
    const { invoke, unregisterListener } = shell;
    window.__KELVARA__ = {
      ...shell,
      unregisterListener: (event, id) => { order.push('drop'); unregisterListener!(event, id); },
      invoke: (cmd, args) => {
        if (cmd !== 'shell_event_unlisten') return invoke(cmd, args);
        order.push('unlisten');
        return new Promise((resolve) => { finishUnlisten = () => resolve(invoke(cmd, args)); });
      },
    };
    const seen: unknown[] = [];
    const unlisten = await listenEvent('auth:changed', (record) => seen.push(record.payload));
    let done = false;
    const pending = unlisten().then(() => { done = true; });
    expect(order).toEqual(['drop', 'unlisten']);
    fake.emit('auth:changed', 'late');
    await Promise.resolve();
    expect(done).toBe(false);
    finishUnlisten();
    await pending;
    expect(seen).toEqual([]);
  });

  it('rejects when the shell refuses the listen call', async () => {
    const fake = installFakeBridge(window);
    fake.handle('shell_event_listen', () => { throw 'Command shell_event_listen not allowed by ACL'; });
    await expect(listenEvent('auth:changed', () => {})).rejects.toBe('Command shell_event_listen not allowed by ACL');
  });
});
