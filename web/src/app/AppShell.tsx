// The top of the page: the loading state, the sign-in card or the workspace, the update card over
// every screen, and the event subscriptions that keep them current.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useCurrentUser } from '@kelvara/auth-forms';
import {
  authErrorText, desktopAuthApi, isApiError, isAuthSnapshot, isUpdateProgress, isUpdateSnapshot, nativeAuthClient, updateApi,
  type AuthProfile, type Unlisten, type UpdateSnapshot,
} from '../bridge';
import { kitLocale, useAppI18n } from '../i18n';
import { Spinner, Text } from '../kit';
import { Workspace } from '../workspace/Workspace';
import { isLegalDocumentUrl } from './legal_links';
import { applyAuthSnapshot, profileDisplayName } from './profile';
import { ShellBackdrop } from './ShellBackdrop';
import { SignInCard } from './SignInCard';
import { useSignInState } from './sign_in_state';
import { UpdateCard } from './UpdateCard';

export const METHODS_QUERY_KEY = ['auth-methods', 'native-browser-origin'] as const;
export const legalQueryKey = (locale: string) => ['auth-legal-documents', locale] as const;

function useUpdateState(genericError: string, errorText: (error: unknown) => string) {
  const [snapshot, setSnapshot] = useState<UpdateSnapshot | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [restartNeeded, setRestartNeeded] = useState(false);
  const guard = useRef(false);

  const install = async () => {
    if (guard.current) return;
    guard.current = true;
    setInstalling(true);
    setError(null);
    setPercent(0);
    try {
      await updateApi.install();
      // The call is answered only when the update is in place but the application did not restart.
      setRestartNeeded(true);
      setPercent(null);
    } catch (failure) {
      setError(errorText(failure));
      setPercent(null);
    } finally {
      guard.current = false;
      setInstalling(false);
    }
  };
  return { snapshot, setSnapshot, percent, setPercent, error, setError, installing, restartNeeded, install, genericError };
}

/** Clicks on the consent dialog's document links open them in the system browser. */
function useLegalLinkInterception(onFailure: (error: unknown) => void, locale: string) {
  const failure = useRef(onFailure);
  failure.current = onFailure;
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      if (event.defaultPrevented || !(event.target instanceof Element)) return;
      const anchor = event.target.closest('a[target="_blank"][href]');
      if (!(anchor instanceof HTMLAnchorElement) || !isLegalDocumentUrl(anchor.href)) return;
      event.preventDefault();
      desktopAuthApi.openLegalDocument(anchor.href).catch((error: unknown) => failure.current(error));
    };
    document.addEventListener('click', onClick);
    return () => document.removeEventListener('click', onClick);
  }, [locale]);
}

export function AppShell() {
  const { app, auth, locale } = useAppI18n();
  const queryClient = useQueryClient();
  const currentUser = useCurrentUser<AuthProfile | null>();
  const methods = useQuery({ queryKey: METHODS_QUERY_KEY, queryFn: () => nativeAuthClient.methods() });
  const language = kitLocale(locale);
  const legal = useQuery({ queryKey: legalQueryKey(locale), queryFn: () => desktopAuthApi.legalDocuments(language) });
  const signIn = useSignInState();
  const { errorText, onAuthChanged, setSignInError } = signIn;
  const genericError = app.common.genericError;
  const update = useUpdateState(genericError, errorText);
  const { setSnapshot, setPercent, setError } = update;

  const signOut = useMutation({
    mutationFn: () => nativeAuthClient.logout(),
    onSuccess: () => applyAuthSnapshot(queryClient, { phase: 'signedOut', profile: null }),
  });

  useEffect(() => {
    let disposed = false;
    const unlistens: Unlisten[] = [];
    const keep = (subscription: Promise<Unlisten>) => {
      subscription.then((unlisten) => {
        if (disposed) void unlisten();
        else unlistens.push(unlisten);
      }, () => undefined);
    };
    keep(desktopAuthApi.onChanged((snapshot) => {
      if (disposed || !isAuthSnapshot(snapshot)) return;
      applyAuthSnapshot(queryClient, snapshot);
      onAuthChanged(snapshot);
    }));
    keep(updateApi.onAvailable((snapshot) => { if (isUpdateSnapshot(snapshot)) setSnapshot(snapshot); }));
    keep(updateApi.onProgress((progress) => { if (isUpdateProgress(progress)) setPercent(progress.percent); }));
    keep(updateApi.onError(() => setError(genericError)));
    return () => {
      disposed = true;
      for (const unlisten of unlistens) void unlisten();
    };
  }, [genericError, queryClient, onAuthChanged, setSnapshot, setPercent, setError]);

  useLegalLinkInterception((error) => setSignInError(errorText(error)), locale);

  const profile = currentUser.data ?? null;
  const signedIn = profile !== null;
  const loading = currentUser.isPending;
  const failure = currentUser.error;
  const currentUserError = failure && !(isApiError(failure) && failure.code === 'not_authenticated')
    ? authErrorText(failure, app.common, auth) : null;

  let stage;
  if (loading) {
    stage = (
      <div className="loading-state" role="status" aria-live="polite">
        <Spinner size={3} />
        <Text tone="muted" className="loading-label">{app.auth.restoring}</Text>
      </div>
    );
  } else if (signedIn) {
    stage = (
      <Workspace user={profile} profileName={profileDisplayName(profile, app.common.profileFallback)}
        signOutPending={signOut.isPending}
        signOutError={signOut.error ? authErrorText(signOut.error, app.common, auth) : null}
        onSignOut={() => signOut.mutate()} />
    );
  } else {
    stage = <SignInCard methods={methods} legal={legal} currentUser={currentUser} currentUserError={currentUserError} signIn={signIn} />;
  }

  return (
    <main className={signedIn ? 'app-shell is-authenticated' : 'app-shell'}>
      <ShellBackdrop />
      <section className={signedIn ? 'center-stage workspace-stage' : 'center-stage'}>{stage}</section>
      {update.snapshot?.available && (
        <UpdateCard snapshot={update.snapshot} percent={update.percent} error={update.error}
          installing={update.installing} restartNeeded={update.restartNeeded}
          onInstall={() => { void update.install(); }} />
      )}
      {!signedIn && (
        <footer>
          <Text fs={10} tone="muted">{app.auth.privateByDesign}</Text>
          <span aria-hidden="true">•</span>
          <Text fs={10} tone="muted">{app.auth.nativeSecureStorage}</Text>
        </footer>
      )}
    </main>
  );
}
