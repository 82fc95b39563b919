import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, listenEvent } from './bridge';

afterEach(() => { delete window.__KELVARA__; });

describe('bridge', () => {
  it('passes an empty object when no arguments are given', async () => {
    const invoke = vi.fn().mockResolvedValue('ok');
    window.__KELVARA__ = { invoke, transformCallback: () => 1 };
    await expect(invokeCommand('auth_status')).resolves.toBe('ok');
    expect(invoke).toHaveBeenCalledWith('auth_status', {});
  });

  it('rejects instead of throwing when the shell has no bridge', async () => {
    await expect(invokeCommand('auth_status')).rejects.toThrow('The native bridge is not available.');
  });

  it('drops the page-side listener before ending the subscription', async () => {
    const order: string[] = [];
    const invoke = vi.fn(async (cmd: string) => { order.push(cmd); return 7; });
    window.__KELVARA__ = { invoke, transformCallback: () => 3, unregisterListener: (_e, id) => order.push(`drop ${id}`) };
    const unlisten = await listenEvent('realtime', () => {});
    await unlisten();
    expect(order).toEqual(['shell_event_listen', 'drop 7', 'shell_event_unlisten']);
  });
});
