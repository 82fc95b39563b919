import type { ReactNode } from 'react';

export const TOAST_POSITIONS = ['top-left', 'top-center', 'top-right', 'bottom-left', 'bottom-center', 'bottom-right'] as const;
export type ToastPosition = (typeof TOAST_POSITIONS)[number];
export type ToastTone = 'info' | 'success' | 'danger' | 'warning' | 'neutral' | 'primary' | (string & {});

export const DEFAULT_TOAST_DURATION = 4200;
export const TOAST_REMOVAL_MS = 5000;

export interface ToastAction { label: ReactNode; onClick?: () => void; closeOnClick?: boolean }

export interface ToastItem {
  id: number;
  title?: ReactNode;
  message?: ReactNode;
  tone: ToastTone;
  position: ToastPosition;
  /** Milliseconds; null keeps the toast until dismissed. */
  duration?: number | null;
  dedupeKey?: string;
  icon?: ReactNode | false;
  progressColor?: string;
  dismissible?: boolean;
  closeButton?: boolean;
  action?: ToastAction;
  createdAt: number;
  state: 'open' | 'closing';
}

export type ToastInput = string | Partial<Omit<ToastItem, 'id' | 'createdAt' | 'state'>>;

interface Pause { startedAt: number; remaining: number }

/** The toast queue without React: timers, pause and resume, dedupe and the per-position cap. */
export class ToastStore {
  private items: ToastItem[] = [];
  private nextId = 1;
  private autoTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private removalTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private pauses = new Map<number, Pause>();
  private listeners = new Set<() => void>();

  constructor(private options: { defaultPosition: ToastPosition; maxVisible: number }) {}

  configure(options: { defaultPosition: ToastPosition; maxVisible: number }) {
    this.options = options;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  };

  getSnapshot = () => this.items;

  push(input: ToastInput, tone?: ToastTone): number {
    const base = typeof input === 'string' ? { title: input } : input;
    const record: Omit<ToastItem, 'id'> = {
      ...base,
      tone: tone ?? base.tone ?? 'info',
      position: base.position ?? this.options.defaultPosition,
      createdAt: Date.now(),
      state: 'open',
    };
    const existing = record.dedupeKey === undefined ? undefined : this.items.find((t) => t.dedupeKey === record.dedupeKey);
    let id: number;
    if (existing) {
      id = existing.id;
      this.stopTimers(id);
      this.pauses.delete(id);
      this.items = this.items.map((t) => (t.id === id ? { ...record, id } : t));
    } else {
      id = this.nextId++;
      this.items = [...this.items, { ...record, id }];
    }
    this.cut();
    this.emit();
    this.schedule(id);
    return id;
  }

  dismiss(id: number) {
    const toast = this.items.find((t) => t.id === id);
    if (!toast) return;
    this.clearTimer(this.autoTimers, id);
    this.pauses.delete(id);
    this.clearTimer(this.removalTimers, id);
    this.removalTimers.set(id, setTimeout(() => this.remove(id), TOAST_REMOVAL_MS));
    if (toast.state !== 'closing') {
      this.items = this.items.map((t) => (t.id === id ? { ...t, state: 'closing' } : t));
      this.emit();
    }
  }

  remove(id: number) {
    this.stopTimers(id);
    this.pauses.delete(id);
    if (!this.items.some((t) => t.id === id)) return;
    this.items = this.items.filter((t) => t.id !== id);
    this.emit();
  }

  pause(id: number) {
    const timer = this.autoTimers.get(id);
    const pause = this.pauses.get(id);
    if (timer === undefined || !pause) return;
    this.clearTimer(this.autoTimers, id);
    pause.remaining = Math.max(0, pause.remaining - (Date.now() - pause.startedAt));
  }

  resume(id: number) {
    const toast = this.items.find((t) => t.id === id);
    if (!toast || toast.state === 'closing' || this.autoTimers.has(id) || !this.pauses.has(id)) return;
    this.schedule(id);
  }

  clear() {
    for (const timer of [...this.autoTimers.values(), ...this.removalTimers.values()]) clearTimeout(timer);
    this.autoTimers.clear();
    this.removalTimers.clear();
    this.pauses.clear();
    if (!this.items.length) return;
    this.items = [];
    this.emit();
  }

  /** Timers still pending, for tests that check nothing leaks. */
  pendingTimers() {
    return this.autoTimers.size + this.removalTimers.size;
  }

  private schedule(id: number) {
    const toast = this.items.find((t) => t.id === id);
    if (!toast || toast.duration === null) return;
    const time = this.pauses.get(id)?.remaining ?? toast.duration ?? DEFAULT_TOAST_DURATION;
    if (time <= 0) {
      this.dismiss(id);
      return;
    }
    this.pauses.set(id, { startedAt: Date.now(), remaining: time });
    this.autoTimers.set(id, setTimeout(() => {
      this.autoTimers.delete(id);
      this.dismiss(id);
    }, time));
  }

  /** Keeps the newest `maxVisible` toasts of each position; the others go at once, without an exit. */
  private cut() {
    const max = this.options.maxVisible;
    if (max <= 0) return;
    const dropped = new Set<number>();
    for (const position of TOAST_POSITIONS) {
      const here = this.items.filter((t) => t.position === position);
      for (const toast of here.slice(0, Math.max(0, here.length - max))) dropped.add(toast.id);
    }
    if (!dropped.size) return;
    for (const id of dropped) {
      this.stopTimers(id);
      this.pauses.delete(id);
    }
    this.items = this.items.filter((t) => !dropped.has(t.id));
  }

  private stopTimers(id: number) {
    this.clearTimer(this.autoTimers, id);
    this.clearTimer(this.removalTimers, id);
  }

  private clearTimer(map: Map<number, ReturnType<typeof setTimeout>>, id: number) {
    const timer = map.get(id);
    if (timer === undefined) return;
    clearTimeout(timer);
    map.delete(id);
  }

  private emit() {
    for (const listener of [...this.listeners]) listener();
  }
}
