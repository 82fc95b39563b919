// The update commands and events. Their failures are plain texts, passed on as sent.
import { invokeCommand, listenEvent } from './core';
import type { Unlisten } from './desktop_auth';
import type { UpdateProgress, UpdateSnapshot } from './types';

export const updateApi = {
  check: () => invokeCommand<UpdateSnapshot>('check_app_update'),
  /**
   * Never resolves on success: the application restarts into the new version. Resolves only when
   * the update is in place but the restart failed, so the application must be started again.
   */
  install: async (): Promise<void> => { await invokeCommand('install_app_update'); },
  onAvailable: (handler: (snapshot: UpdateSnapshot) => void): Promise<Unlisten> =>
    listenEvent<UpdateSnapshot>('update:available', (record) => handler(record.payload)),
  onProgress: (handler: (progress: UpdateProgress) => void): Promise<Unlisten> =>
    listenEvent<UpdateProgress>('update:progress', (record) => handler(record.payload)),
  onError: (handler: (message: string) => void): Promise<Unlisten> =>
    listenEvent<string>('update:error', (record) => handler(record.payload)),
};
