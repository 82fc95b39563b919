// The page script's start: diagnostics first, then the request-state client and the view tree.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppI18nProvider } from '../i18n';
import { AppRoot } from './AppRoot';
import { installRendererDiagnostics } from './diagnostics';

export function createAppQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, staleTime: 30_000 },
      mutations: { retry: false },
    },
  });
}

export function startApplication(): void {
  installRendererDiagnostics();
  const client = createAppQueryClient();
  const root = document.getElementById('root');
  if (!root) throw new Error('Application root is missing');
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <AppI18nProvider>
          <AppRoot />
        </AppI18nProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
}
