// Renders the application's provider tree over the fake bridge, as the page script does.
import { QueryClientProvider } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import { StrictMode } from 'react';
import { installFakeBridge, type FakeBridgeController } from '../fake_bridge.js';
import { AppRoot } from '../../src/app/AppRoot';
import { createAppQueryClient } from '../../src/app/bootstrap';
import { AppI18nProvider, type Locale } from '../../src/i18n';

export const METHODS = {
  email_password_allowed: true,
  allowed_oauth_providers: ['google', 'github', 'yandex'],
  oauth_client_ids: { github: 'gh', google: 'g', yandex: 'y' },
  country_known: true,
  allowed_email_domains: [],
};
export const DOCUMENTS = [
  { documentSlug: 'terms', title: 'Terms of Service', version: '2', language: 'en', requiredForRegistration: true },
];
export const PROFILE = { email: 'ann@example.com', name: 'Ann Lee' };
export const NOT_AUTHENTICATED = { status: 401, code: 'not_authenticated', message: 'Sign in to continue.', fields: [] };

export function nativeError(status: number, code: string, message = 'Native text that is never shown.') {
  return { status, code, message, fields: [] };
}

/** A fake bridge with a signed-out user and the sign-in queries answered; tests add to it. */
export function signedOutBridge(): FakeBridgeController {
  const fake = installFakeBridge(window);
  fake.handle('auth_me', () => { throw NOT_AUTHENTICATED; });
  fake.handle('auth_methods', () => METHODS);
  fake.handle('auth_legal_documents', () => DOCUMENTS);
  return fake;
}

export function renderApp({ locale = 'en', strict = true }: { locale?: Locale; strict?: boolean } = {}) {
  const client = createAppQueryClient();
  const tree = (
    <QueryClientProvider client={client}>
      <AppI18nProvider initialLocale={locale}><AppRoot /></AppI18nProvider>
    </QueryClientProvider>
  );
  const view = render(strict ? <StrictMode>{tree}</StrictMode> : tree);
  return { ...view, client };
}

export const callsOf = (fake: FakeBridgeController, cmd: string) => fake.calls.filter((c) => c.cmd === cmd);
