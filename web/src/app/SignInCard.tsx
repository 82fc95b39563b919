// The card shown while nobody is signed in: password sign-in behind the legal consent, and
// browser sign-in with the offered providers.
import type { UseQueryResult } from '@tanstack/react-query';
import { useMemo } from 'react';
import { LoginForm, type LegalConsentOptions } from '@kelvara/auth-forms';
import type { AuthMethods, LegalDocument } from '../bridge';
import { formatIsolated, LanguageMenu, useAppI18n } from '../i18n';
import { Alert, Button, Card, Flex, Stack, Text } from '../kit';
import { useFirstScreenMark } from '../first_screen';
import { toConsentDocument } from './legal_links';
import { OAuthIconButton } from './OAuthIconButton';
import type { SignInState } from './sign_in_state';

export const LEGAL_CONSENT_STORAGE_KEY = 'kelvara-tolkaro:auth-legal-consent';

export interface SignInCardProps {
  methods: UseQueryResult<AuthMethods>;
  legal: UseQueryResult<LegalDocument[]>;
  /** The session restore; its failure's Retry runs it again, and a restored session shows the workspace. */
  currentUser: UseQueryResult<unknown>;
  currentUserError: string | null;
  signIn: SignInState;
}

function RetryButton({ query, label, testId }: { query: UseQueryResult<unknown>; label: string; testId?: string }) {
  return (
    <Button type="button" size={1} v="surface" loading={query.isFetching} onClick={() => { void query.refetch(); }} testId={testId}>
      {label}
    </Button>
  );
}

export function SignInCard({ methods, legal, currentUser, currentUserError, signIn }: SignInCardProps) {
  const { app } = useAppI18n();
  const { pendingProvider, oauthAction, signInError } = signIn;

  const legalConsent = useMemo<LegalConsentOptions | undefined>(() => (legal.data ? {
    enabled: true,
    selectAllOnFirstDocumentCheck: true,
    storage: { key: LEGAL_CONSENT_STORAGE_KEY },
    documents: legal.data.map(toConsentDocument),
  } : undefined), [legal.data]);

  const { begin } = signIn;
  const oauthButtons = useMemo(() => ({
    placement: 'after-submit' as const, direction: 'row' as const, justify: 'center', gap: '2',
    buttonComponent: OAuthIconButton,
    authorizeHandler: (provider: string) => { void begin(provider); },
  }), [begin]);

  const disabled = methods.isPending || methods.isError || legal.isPending || legal.isError
    || pendingProvider !== null || oauthAction !== null;
  // Whole once both answers are in: the controls enabled, or the failed load's notice shown.
  useFirstScreenMark('signed-out', !methods.isPending && !legal.isPending);

  return (
    <Card className="auth-card" v="surface" size={4} testId="auth-card">
      <div className="auth-language-menu"><LanguageMenu /></div>
      <Stack g={4}>
        <Stack g={2}>
          <Text fs={12} fw={760} tone="primary" className="eyebrow">{app.auth.eyebrow}</Text>
          <Text as="h1" className="screen-title">{app.auth.title}</Text>
          <Text tone="muted" className="lead">{app.auth.lead}</Text>
        </Stack>
        {methods.isError && (
          <Alert tone="danger" action={<RetryButton query={methods} label={app.common.retry} />}>{app.auth.methodsError}</Alert>
        )}
        {legal.isError && (
          <Alert tone="danger" action={<RetryButton query={legal} label={app.common.retry} />}>{app.auth.legalError}</Alert>
        )}
        {currentUserError && (
          <Alert tone="danger" testId="auth-current-user-error"
            action={<RetryButton query={currentUser} label={app.common.retry} testId="auth-current-user-retry" />}>
            {currentUserError}
          </Alert>
        )}
        {signInError && <Alert tone="danger" testId="auth-sign-in-error">{signInError}</Alert>}
        {pendingProvider && (
          <Alert tone="info" title={app.auth.oauthTitle} testId="auth-oauth-pending" action={(
            <Flex g={1}>
              <Button type="button" size={1} v="ghost" disabled={oauthAction !== null} loading={oauthAction === 'cancel'}
                onClick={() => { void signIn.cancel(); }} testId="auth-oauth-cancel">{app.common.cancel}</Button>
              <Button type="button" size={1} v="surface" tone="primary" disabled={oauthAction !== null}
                loading={oauthAction === 'retry'} onClick={() => { void signIn.retry(); }} testId="auth-oauth-retry">
                {app.common.retry}
              </Button>
            </Flex>
          )}>
            {formatIsolated(app.auth.oauthBody, { provider: pendingProvider })}
          </Alert>
        )}
        <div className="auth-form-wrap">
          <LoginForm methods={methods.data} oauthButtons={oauthButtons} oauthLegalConsent={false}
            legalConsent={legalConsent} disabled={disabled} onSuccess={signIn.clear} />
        </div>
        <Text fs={11} tone="muted" ta="center">{app.auth.secureNote}</Text>
      </Stack>
    </Card>
  );
}
