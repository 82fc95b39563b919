// The password sign-in form, with the provider buttons and the consent gate.
import { useId, useState, type FormEvent, type ReactNode } from 'react';
import { Button, Flex, Link, Text, TextField } from '../kit';
import { useLogin } from './client';
import { buildConsentPayload, useLegalConsent, type LegalConsentOptions } from './consent';
import { useAuthCopy } from './copy';
import { FormErrorAlert } from './errors';
import { OAuthButtons, type OAuthButtonsOptions } from './OAuthButtons';

export interface AuthMethodsLike {
  email_password_allowed?: boolean;
  allowed_oauth_providers?: readonly string[];
  oauth_client_ids?: Readonly<Record<string, string>>;
}

export interface LoginFormProps {
  methods?: AuthMethodsLike;
  oauthButtons?: OAuthButtonsOptions & { placement?: 'before-fields' | 'after-submit' | 'after-links' };
  oauthLegalConsent?: boolean;
  legalConsent?: LegalConsentOptions;
  extraPayload?: Record<string, unknown> | (() => Record<string, unknown>);
  forgotPasswordHref?: string;
  registerHref?: string;
  disabled?: boolean;
  onSuccess?: (user: unknown) => void;
}

function FormField({ label, id, children }: { label: string; id: string; children: ReactNode }) {
  return (
    <Flex col g={1}>
      <Text as="label" {...{ htmlFor: id }} fs={14} fw={500}>{label}</Text>
      {children}
    </Flex>
  );
}

export function LoginForm({
  methods, oauthButtons, oauthLegalConsent = true, legalConsent, extraPayload, forgotPasswordHref, registerHref,
  disabled = false, onSuccess,
}: LoginFormProps) {
  const copy = useAuthCopy();
  const login = useLogin();
  const consent = useLegalConsent(legalConsent);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const usernameId = useId();
  const passwordId = useId();
  const { placement = 'before-fields', ...buttonOptions } = oauthButtons ?? {};

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (disabled || login.isPending || methods?.email_password_allowed === false) return;
    consent.request((accepted) => {
      const extra = typeof extraPayload === 'function' ? extraPayload() : extraPayload;
      login.mutate(
        { username, password, extraPayload: { ...extra, ...buildConsentPayload(legalConsent, accepted) } },
        { onSuccess: (result) => onSuccess?.(result.user) },
      );
    });
  };

  const providers = oauthButtons ? (
    <OAuthButtons providers={methods?.allowed_oauth_providers ?? []} clientIds={methods?.oauth_client_ids ?? {}}
      disabled={disabled} {...buttonOptions}
      onAuthorize={({ authorize }) => {
        // A browser sign-in makes the password attempt's error moot.
        const start = (payload?: Record<string, unknown>) => { login.reset(); authorize(payload); };
        if (oauthLegalConsent) consent.request((accepted) => start(buildConsentPayload(legalConsent, accepted)));
        else start();
      }} />
  ) : null;

  return (
    <form onSubmit={submit} noValidate>
      <Flex col g={3}>
        {placement === 'before-fields' && providers}
        <FormErrorAlert error={login.error} fallback={copy.common.error} takeFocus />
        <FormField label={copy.login.username} id={usernameId}>
          <TextField id={usernameId} size={3} autoComplete="username" name="username" value={username} dir="ltr"
            onChange={(e) => setUsername(e.target.value)} disabled={disabled} testId="login-username" />
        </FormField>
        <FormField label={copy.common.password} id={passwordId}>
          <TextField id={passwordId} size={3} type="password" autoComplete="current-password" name="password" value={password}
            onChange={(e) => setPassword(e.target.value)} disabled={disabled} testId="login-password" />
        </FormField>
        <Button type="submit" size={3} testId="login-submit"
          disabled={disabled || login.isPending || methods?.email_password_allowed === false}>
          {login.isPending ? copy.login.submitting : copy.login.submit}
        </Button>
        {placement === 'after-submit' && providers}
        {(forgotPasswordHref || registerHref) && (
          <Flex j="between" g={2}>
            {forgotPasswordHref && <Link href={forgotPasswordHref} fs={14}>{copy.login.forgot}</Link>}
            {registerHref && <Link href={registerHref} fs={14}>{copy.login.register}</Link>}
          </Flex>
        )}
        {placement === 'after-links' && providers}
      </Flex>
      {consent.dialog}
    </form>
  );
}
