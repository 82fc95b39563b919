// One button per offered provider that has a client id.
import type { ComponentType } from 'react';
import { Flex } from '../kit';
import { useAuthCopy } from './copy';

export interface OAuthButtonProps {
  provider: string;
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export type AuthorizeHandler = (provider: string, clientId: string, returnPath: string | undefined, payload?: Record<string, unknown>) => unknown;

export interface OAuthButtonsOptions {
  direction?: 'row' | 'column';
  justify?: string;
  gap?: string | number;
  buttonComponent?: ComponentType<OAuthButtonProps>;
  authorizeHandler?: AuthorizeHandler;
  returnPath?: string;
}

export interface OAuthButtonsProps extends OAuthButtonsOptions {
  providers: readonly string[];
  clientIds: Readonly<Record<string, string>>;
  disabled?: boolean;
  onAuthorize?: (request: { provider: string; authorize: (payload?: Record<string, unknown>) => void }) => void;
}

function PlainButton({ label, onClick, disabled }: OAuthButtonProps) {
  return <button type="button" onClick={onClick} disabled={disabled}>{label}</button>;
}

export function OAuthButtons({
  providers, clientIds, disabled = false, direction = 'column', justify, gap = '2', buttonComponent: ButtonComponent = PlainButton,
  authorizeHandler, returnPath, onAuthorize,
}: OAuthButtonsProps) {
  const copy = useAuthCopy();
  const usable = providers.filter((provider) => (clientIds[provider] ?? '').trim() !== '');
  if (usable.length === 0) return null;
  const names = copy.oauth.providers as Record<string, string>;
  return (
    <Flex direction={direction} j={justify} g={gap} wrap={direction === 'row'} className="kui-oauth-buttons">
      {usable.map((provider) => {
        const authorize = (payload?: Record<string, unknown>) => {
          authorizeHandler?.(provider, clientIds[provider], returnPath, payload);
        };
        const press = () => {
          if (disabled) return;
          if (onAuthorize) onAuthorize({ provider, authorize });
          else authorize();
        };
        const label = copy.oauth.signInWith.replace('{provider}', names[provider] ?? provider);
        return <ButtonComponent key={provider} provider={provider} label={label} onClick={press} disabled={disabled} />;
      })}
    </Flex>
  );
}
