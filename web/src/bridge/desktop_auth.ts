// The account commands only the desktop needs.
import { invokeAuthCommand } from './auth_client';
import { listenEvent } from './core';
import type { AuthSnapshot, LegalDocument } from './types';

export type Unlisten = () => Promise<void>;

export const desktopAuthApi = {
  status: () => invokeAuthCommand<AuthSnapshot>('auth_status'),
  bootstrap: () => invokeAuthCommand<AuthSnapshot>('auth_bootstrap'),
  beginOAuth: (provider: string) => invokeAuthCommand<AuthSnapshot>('auth_begin_oauth', { provider }),
  cancelOAuth: () => invokeAuthCommand<AuthSnapshot>('auth_cancel_oauth'),
  legalDocuments: (language: 'en' | 'ru') => invokeAuthCommand<LegalDocument[]>('auth_legal_documents', { language }),
  openLegalDocument: async (url: string): Promise<null> => {
    await invokeAuthCommand('auth_open_legal_document', { url });
    return null;
  },
  onChanged: (handler: (snapshot: AuthSnapshot) => void): Promise<Unlisten> =>
    listenEvent<AuthSnapshot>('auth:changed', (record) => handler(record.payload)),
};
