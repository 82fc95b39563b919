// The browser sign-in state the shell holds for the sign-in card: the pending provider, the
// pending notice's Cancel and Retry, and the last failure text. Every guard is set before the
// first await, so a double press never sends a command twice.
import { useCallback, useRef, useState } from 'react';
import { authErrorText, desktopAuthApi, isApiError, type AuthSnapshot } from '../bridge';
import { useAppI18n } from '../i18n';

export type OAuthAction = 'cancel' | 'retry';

export function useSignInState() {
  const { app, auth } = useAppI18n();
  const [pendingProvider, setPendingState] = useState<string | null>(null);
  const [oauthAction, setOauthAction] = useState<OAuthAction | null>(null);
  const [signInError, setSignInError] = useState<string | null>(null);
  const pending = useRef<string | null>(null);
  const busy = useRef(false);
  const errorText = useCallback((error: unknown) => authErrorText(error, app.common, auth), [app.common, auth]);

  const setPending = useCallback((provider: string | null) => {
    pending.current = provider;
    setPendingState(provider);
  }, []);

  const begin = useCallback(async (provider: string) => {
    if (pending.current !== null) return;
    setSignInError(null);
    setPending(provider);
    try {
      await desktopAuthApi.beginOAuth(provider);
    } catch (error) {
      if (!(isApiError(error) && error.code === 'oauth_authorization_in_progress')) setPending(null);
      setSignInError(errorText(error));
    }
  }, [errorText, setPending]);

  const cancel = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setOauthAction('cancel');
    try {
      await desktopAuthApi.cancelOAuth();
      setPending(null);
      setSignInError(null);
    } catch (error) {
      setSignInError(errorText(error));
    } finally {
      busy.current = false;
      setOauthAction(null);
    }
  }, [errorText, setPending]);

  const retry = useCallback(async () => {
    const provider = pending.current;
    if (provider === null || busy.current) return;
    busy.current = true;
    setOauthAction('retry');
    setSignInError(null);
    try {
      await desktopAuthApi.cancelOAuth();
      await desktopAuthApi.beginOAuth(provider);
      setPending(provider);
    } catch (error) {
      setPending(null);
      setSignInError(errorText(error));
    } finally {
      busy.current = false;
      setOauthAction(null);
    }
  }, [errorText, setPending]);

  const genericError = app.common.genericError;
  /** The sign-in side of an "auth:changed" payload; its message is never shown. */
  const onAuthChanged = useCallback((snapshot: AuthSnapshot) => {
    if (snapshot.phase === 'authenticated' && snapshot.profile) {
      setPending(null);
      setSignInError(null);
    } else if (snapshot.phase === 'signedOut') {
      setPending(null);
    } else if (snapshot.phase === 'error') {
      setPending(null);
      setSignInError(genericError);
    }
  }, [genericError, setPending]);

  const clear = useCallback(() => {
    setPending(null);
    setSignInError(null);
  }, [setPending]);

  return { pendingProvider, oauthAction, signInError, setSignInError, begin, cancel, retry, onAuthChanged, clear, errorText };
}

export type SignInState = ReturnType<typeof useSignInState>;
