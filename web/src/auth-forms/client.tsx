// The sign-in kit's account client and the two request-state hooks the screens use.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, useContext, type ReactNode } from 'react';

export interface AuthClient {
  me(): Promise<unknown>;
  login(username: string, password: string, extraPayload?: Record<string, unknown>): Promise<{ user: unknown }>;
}

export const CURRENT_USER_QUERY_KEY = ['kelvara-auth', 'current-user'] as const;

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
    onSuccess: (result) => { queryClient.setQueryData(CURRENT_USER_QUERY_KEY, result.user); },
  });
}
