import { FaGithub, FaYandex } from 'react-icons/fa6';
import { FcGoogle } from 'react-icons/fc';
import type { OAuthButtonProps } from '@kelvara/auth-forms';
import { IconButton, Tooltip } from '../kit';

const ICONS: Record<string, () => React.ReactNode> = {
  google: () => <FcGoogle size={20} aria-hidden="true" />,
  github: () => <FaGithub size={20} aria-hidden="true" />,
  yandex: () => <FaYandex size={20} aria-hidden="true" />,
};

export function OAuthIconButton({ provider, label, onClick, disabled }: OAuthButtonProps) {
  return (
    <Tooltip content={label}>
      <IconButton type="button" v="soft" tone="neutral" size={3} aria-label={label} disabled={disabled}
        testId={`auth-oauth-${provider}`} onClick={onClick} icon={ICONS[provider]?.()} />
    </Tooltip>
  );
}
