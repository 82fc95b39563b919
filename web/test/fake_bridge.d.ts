export interface FakeBridgeController {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  handle(cmd: string, fn: (args: Record<string, unknown>) => unknown): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  reset(): void;
}
export function installFakeBridge(win: Window | typeof globalThis): FakeBridgeController;
