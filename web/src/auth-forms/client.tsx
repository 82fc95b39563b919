// The sign-in kit's account client and the two request-state hooks the screens use.
import { hashKey, useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { createContext, useContext, type ReactNode } from 'react';

export interface AuthClient {
  me(): Promise<unknown>;
  login(username: string, password: string, extraPayload?: Record<string, unknown>): Promise<{ user: unknown }>;
}

export const CURRENT_USER_QUERY_KEY = ['kelvara-auth', 'current-user'] as const;

/** Puts the signed-in user (or null) into the cache unless it already holds the same one: a sign-in
 *  reports its user twice, in the command's answer and in the account event. */
export function setCurrentUser(client: QueryClient, user: unknown): void {
  const query = client.getQueryCache().find({ queryKey: CURRENT_USER_QUERY_KEY, exact: true });
  if (query?.state.status === 'success' && hashKey([query.state.data]) === hashKey([user])) return;
  client.setQueryData(CURRENT_USER_QUERY_KEY, user);
}

const AuthClientContext = createContext<AuthClient | null>(null);

export function AuthProvider({ client, children }: { client: AuthClient; children?: ReactNode }) {
  return <AuthClientContext.Provider value={client}>{children}</AuthClientContext.Provider>;
}

export function useAuthClient(): AuthClient {
  const client = useContext(AuthClientContext);
  if (!client) throw new Error('AuthProvider is missing.');
  return client;
}

export function useCurrentUser<T = unknown>() {
  const client = useAuthClient();
  return useQuery<T>({
    queryKey: CURRENT_USER_QUERY_KEY,
    queryFn: () => client.me() as Promise<T>,
    retry: false,
    staleTime: 30_000,
  });
}

export interface LoginVariables { username: string; password: string; extraPayload?: Record<string, unknown> }

export function useLogin() {
  const client = useAuthClient();
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ username, password, extraPayload }: LoginVariables) => client.login(username, password, extraPayload),
    onSuccess: (result) => { setCurrentUser(queryClient, result.user); },
  });
}
