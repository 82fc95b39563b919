// The front end's readers against the golden JSON the native serialisers write
// (tests/contract on the C++ side compares the same files with its own output).
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  authErrorText, isAudioDeviceInventory, isAuthSnapshot, isNativeErrorObject, isUpdateProgress, isUpdateSnapshot,
  toApiError,
} from '../../src/bridge';
import { APP_COPY_EN } from '../../src/i18n/app_en';
import { AUTH_COPY_EN } from '../../src/i18n/auth_base';
import { initialSessionState, workspaceSessionReducer, type RealtimeEventPayload } from '../../src/workspace/session_state';
import { resolveDeviceId } from '../../src/workspace_settings';

// The tests run from web/, as npm starts them.
const folder = resolve(process.cwd(), '../tests/fixtures/contract') + '/';
const fixtures = readdirSync(folder).filter((name) => name.endsWith('.json')).sort()
  .map((name) => [name.replace(/\.json$/, ''), JSON.parse(readFileSync(folder + name, 'utf8'))] as [string, unknown]);
const named = (prefix: string) => fixtures.filter(([name]) => name.startsWith(prefix));

describe('the native JSON fixtures', () => {
  it('are all checked below', () => {
    const known = ['api_error_', 'auth_snapshot_', 'update_snapshot_', 'update_progress_', 'realtime_', 'device_inventory', 'refusal_'];
    expect(fixtures.length).toBeGreaterThanOrEqual(20);
    expect(fixtures.filter(([name]) => !known.some((p) => name.startsWith(p))).map(([name]) => name)).toEqual([]);
  });

  it.each(named('api_error_'))('%s is a native error object the page keeps whole', (_name, value) => {
    expect(isNativeErrorObject(value)).toBe(true);
    const error = toApiError(value);
    const native = value as Record<string, unknown>;
    expect(error).toMatchObject({ status: native.status, code: native.code, message: native.message, fields: native.fields });
    expect(error.params).toEqual(native.params);
    expect(error.requestId).toEqual(native.requestId);
  });

  it.each(named('auth_snapshot_'))('%s reads as an account snapshot with its keys in order', (_name, value) => {
    expect(isAuthSnapshot(value)).toBe(true);
    expect(Object.keys(value as object)).toEqual(['phase', 'profile', 'message']);
  });

  it.each(named('update_snapshot_'))('%s reads as an update snapshot', (_name, value) => {
    expect(isUpdateSnapshot(value)).toBe(true);
  });

  it.each(named('update_progress_'))('%s reads as update progress', (_name, value) => {
    expect(isUpdateProgress(value)).toBe(true);
  });

  it.each(named('realtime_'))('%s changes the workspace state', (_name, value) => {
    const before = initialSessionState();
    const after = workspaceSessionReducer(before, { type: 'event', event: value as RealtimeEventPayload, receivedAt: 1 });
    expect(after).not.toEqual(before);
  });

  it('the device inventory reads, and its defaults resolve', () => {
    const [[, inventory]] = named('device_inventory');
    expect(isAudioDeviceInventory(inventory)).toBe(true);
    if (!isAudioDeviceInventory(inventory)) return;
    expect(resolveDeviceId(inventory.inputs, null)).toBe(inventory.inputs[0].id);
    expect(resolveDeviceId(inventory.systemSources, null)).toMatch(/^linux-default-monitor:/);
  });

  it.each(named('refusal_'))('%s reaches account callers as a network error, shown as the network text', (_name, value) => {
    expect(typeof value).toBe('string');
    expect(toApiError(value)).toMatchObject({ status: 0, code: 'network_error', message: value });
    expect(authErrorText(toApiError(value), APP_COPY_EN.common, AUTH_COPY_EN)).toBe(APP_COPY_EN.common.networkError);
  });
});
