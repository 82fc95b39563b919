import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fake_bridge.js';
import { invokeCommand, listenEvent } from './bridge';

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
});
