import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastStore } from '../../src/kit/toast/store';
import { useFakeTimers } from '../setup';

let store: ToastStore;
const ids = () => store.getSnapshot().map((t) => t.id);
const find = (id: number) => store.getSnapshot().find((t) => t.id === id);

beforeEach(() => {
  useFakeTimers();
  store = new ToastStore({ defaultPosition: 'top-right', maxVisible: 4 });
});
afterEach(() => store.clear());

describe('the toast queue', () => {
  it('turns a string into an info title at the default position and counts ids from 1', () => {
    expect(store.push('Saved')).toBe(1);
    expect(store.push({ title: 'Failed', position: 'bottom-left' }, 'danger')).toBe(2);
    expect(store.getSnapshot().map(({ title, tone, position }) => ({ title, tone, position }))).toEqual([
      { title: 'Saved', tone: 'info', position: 'top-right' },
      { title: 'Failed', tone: 'danger', position: 'bottom-left' },
    ]);
  });

  it('keeps the newest four per position and drops the oldest at once with its timers', () => {
    for (let i = 0; i < 5; i++) store.push(`t${i}`);
    store.push({ title: 'elsewhere', position: 'bottom-center' });
    expect(ids()).toEqual([2, 3, 4, 5, 6]);
    expect(store.pendingTimers()).toBe(5);
  });

  it('dismisses after 4200 ms, then removes 5000 ms after closing starts', () => {
    const id = store.push('x');
    vi.advanceTimersByTime(4199);
    expect(find(id)?.state).toBe('open');
    vi.advanceTimersByTime(1);
    expect(find(id)?.state).toBe('closing');
    vi.advanceTimersByTime(4999);
    expect(find(id)).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(find(id)).toBeUndefined();
    expect(store.pendingTimers()).toBe(0);
  });

  it('keeps a null duration until dismissed and closes a zero duration at once', () => {
    const sticky = store.push({ title: 'sticky', duration: null });
    const instant = store.push({ title: 'now', duration: 0 });
    expect(find(instant)?.state).toBe('closing');
    vi.advanceTimersByTime(100_000);
    expect(find(sticky)?.state).toBe('open');
  });

  it('revives a closing toast in place with its old id and a fresh timer', () => {
    const id = store.push({ title: 'one', dedupeKey: 'k' });
    store.push('other');
    store.dismiss(id);
    vi.advanceTimersByTime(1000);
    const before = find(id)!.createdAt;
    expect(store.push({ title: 'again', dedupeKey: 'k' })).toBe(id);
    expect(ids()).toEqual([id, 2]);
    expect(find(id)).toMatchObject({ title: 'again', state: 'open' });
    expect(find(id)!.createdAt).toBeGreaterThan(before);
    vi.advanceTimersByTime(4199);
    expect(find(id)?.state).toBe('open');
    vi.advanceTimersByTime(1);
    expect(find(id)?.state).toBe('closing');
  });

  it('pauses on hover and resumes with the time that was left', () => {
    const id = store.push('hover me');
    vi.advanceTimersByTime(1000);
    store.pause(id);
    vi.advanceTimersByTime(60_000);
    expect(find(id)?.state).toBe('open');
    store.resume(id);
    vi.advanceTimersByTime(3199);
    expect(find(id)?.state).toBe('open');
    vi.advanceTimersByTime(1);
    expect(find(id)?.state).toBe('closing');
  });

  it('does not resume a closing toast and clears everything on clear', () => {
    const id = store.push('x');
    store.pause(id);
    store.dismiss(id);
    store.resume(id);
    expect(store.pendingTimers()).toBe(1);
    store.clear();
    expect(store.getSnapshot()).toEqual([]);
    expect(store.pendingTimers()).toBe(0);
  });

  it('tells its listeners of each change and keeps the snapshot stable between them', () => {
    const listener = vi.fn();
    store.subscribe(listener);
    const empty = store.getSnapshot();
    expect(store.getSnapshot()).toBe(empty);
    store.push('x');
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot()).not.toBe(empty);
  });
});
