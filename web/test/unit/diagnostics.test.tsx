import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridgeController } from '../fake_bridge.js';
import {
  installRendererDiagnostics, isDevtoolsShortcut, resetFatalBootstrap,
} from '../../src/app/diagnostics';
import { useFakeTimers } from '../setup';

let fake: FakeBridgeController;
let uninstall: () => void;
beforeEach(() => {
  fake = installFakeBridge(window);
  fake.handle('diagnostics_log_renderer', () => null);
  fake.handle('diagnostics_log_path', () => '/home/ann/.local/share/kelvara-tolkaro/logs/kelvara-tolkaro.log');
  fake.handle('diagnostics_open_devtools', () => null);
  document.body.innerHTML = '<div id="root"></div>';
  resetFatalBootstrap();
  uninstall = installRendererDiagnostics();
});
afterEach(() => { uninstall(); delete window.__KELVARA__; document.body.innerHTML = ''; });

const logged = () => fake.calls.filter((c) => c.cmd === 'diagnostics_log_renderer').map((c) => c.args.event);
const root = () => document.getElementById('root')!;

async function flush() {
  await act(async () => { await new Promise((r) => setTimeout(r, 0)); await Promise.resolve(); });
}

describe('renderer diagnostics', () => {
  it('reports the start, then an error before render draws the fatal screen once', async () => {
    expect(logged()).toEqual([{ level: 'info', message: 'Renderer bootstrap began' }]);
    window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'index.js', lineno: 3, colno: 9, error: new Error('boom') }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'second' }));
    await flush();
    const section = root().querySelector('section.fatal-bootstrap[role="alert"]')!;
    expect(section.querySelector('h1')!.textContent).toBe('Kelvara Tolkaro could not start');
    expect([...section.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['boom', 'Press F12 or Ctrl+Shift+I to open DevTools.']);
    expect(section.querySelector('code')!.textContent).toBe('/home/ann/.local/share/kelvara-tolkaro/logs/kelvara-tolkaro.log');
    expect(root().children).toHaveLength(1);
    const [, first, second] = logged() as Array<Record<string, unknown>>;
    expect(first).toMatchObject({ level: 'error', message: 'boom', source: 'index.js', line: 3, column: 9 });
    expect(typeof first.stack).toBe('string');
    expect(second).toEqual({ level: 'error', message: 'second' });
  });

  it('an empty message is "Uncaught renderer error"; line and column 0 are left out', async () => {
    window.dispatchEvent(new ErrorEvent('error', { message: '', lineno: 0, colno: 0 }));
    await flush();
    expect(logged()[1]).toEqual({ level: 'error', message: 'Uncaught renderer error' });
    expect(root().querySelector('p')!.textContent).toBe('Uncaught renderer error');
  });

  it('a text rejection is logged with its text and drawn as "Unhandled renderer rejection"', async () => {
    fake.handle('diagnostics_log_path', () => { throw 'no log'; });
    const event = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(event, 'reason', { value: 'Command diagnostics_open_devtools not allowed by ACL' });
    window.dispatchEvent(event);
    await flush();
    expect(logged()[1]).toEqual({ level: 'error', message: 'Command diagnostics_open_devtools not allowed by ACL' });
    expect(root().querySelector('p')!.textContent).toBe('Unhandled renderer rejection');
    expect(root().querySelector('code')!.textContent).toBe('Diagnostics log path is unavailable.');
  });

  it('leaves a drawn page alone: the error is only logged', async () => {
    root().innerHTML = '<main>the app</main>';
    window.dispatchEvent(new ErrorEvent('error', { message: 'in a handler' }));
    await flush();
    expect(root().innerHTML).toBe('<main>the app</main>');
    expect(logged()).toHaveLength(2);
  });

  it('draws with a zero-delay timer, not at once', () => {
    useFakeTimers();
    window.dispatchEvent(new ErrorEvent('error', { message: 'late' }));
    expect(root().children).toHaveLength(0);
  });

  it('a logging failure never disturbs the page', async () => {
    fake.handle('diagnostics_log_renderer', () => { throw 'no'; });
    window.dispatchEvent(new ErrorEvent('error', { message: 'x' }));
    await flush();
    expect(root().querySelector('section')).not.toBeNull();
  });

  it('the devtools shortcut cancels the key and opens the developer tools', () => {
    const event = new KeyboardEvent('keydown', { key: 'F12', cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === 'diagnostics_open_devtools')).toEqual([{ cmd: 'diagnostics_open_devtools', args: {} }]);
  });

  it.each([
    [{ key: 'F12' }, true],
    [{ key: 'F12', ctrlKey: true, altKey: true }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'I', metaKey: true, altKey: true }, true],
    [{ key: 'i', metaKey: true, altKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true }, false],
    [{ key: 'I', shiftKey: true }, false],
    [{ key: 'F11' }, false],
  ])('%j → %s', (keys, expected) => {
    expect(isDevtoolsShortcut({ ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...keys })).toBe(expected);
  });
});
