import type { CSSProperties, HTMLAttributes, ReactNode, Ref } from 'react';
import { LuCircleAlert, LuCircleCheck, LuCircleX, LuInfo } from 'react-icons/lu';
import { cx } from './class_names';
import { useCommon, sizeAttr, px, type CommonProps, type Size } from './common';
import { useUICopy } from './copy';
import { Text } from './layout';
import { normalizeTone, type Tone } from './tone';

type ToneProp = Tone | 'muted' | (string & {});
type NativeSpan = Omit<HTMLAttributes<HTMLElement>, 'color' | 'title'>;

export function toneIcon(tone: Tone, size?: number): ReactNode {
  if (tone === 'success' || tone === 'green') return <LuCircleCheck size={size} />;
  if (tone === 'warning' || tone === 'yellow' || tone === 'orange') return <LuCircleAlert size={size} />;
  if (tone === 'danger' || tone === 'red') return <LuCircleX size={size} />;
  return <LuInfo size={size} />;
}

export interface BadgeProps extends NativeSpan, CommonProps {
  tone?: ToneProp; size?: Size; v?: 'soft' | 'solid' | 'outline' | 'surface'; icon?: ReactNode;
}

export function Badge({ tone, size, v = 'soft', icon, children, ...props }: BadgeProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  return (
    <span {...rest} {...dataProps} className={cx('kui-badge', className)} style={style}
      data-tone={normalizeTone(tone)} data-size={sizeAttr(size, 2)} data-variant={v}>
      {icon && <span className="kui-badge-icon">{icon}</span>}
      {children}
    </span>
  );
}

export interface AvatarProps extends NativeSpan, CommonProps {
  src?: string; alt?: string; fallback?: ReactNode; size?: Size | number | string;
}

export function Avatar({ src, alt = '', fallback = '?', size = 2, ...props }: AvatarProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  const named = ['1', '2', '3', '4'].includes(String(size));
  const sizeStyle = named ? undefined : ({ '--kui-avatar-size': px(size as number | string) } as CSSProperties);
  return (
    <span {...rest} {...dataProps} className={cx('kui-avatar', className)} style={{ ...sizeStyle, ...style }}
      data-size={named ? String(size) : 'custom'} role={alt ? 'img' : undefined} aria-label={alt || undefined}>
      {src ? <img className="kui-avatar-image" src={src} alt="" /> : fallback}
    </span>
  );
}

export interface AlertProps extends NativeSpan, CommonProps {
  tone?: ToneProp; v?: 'soft' | 'surface' | 'outline'; title?: ReactNode; icon?: ReactNode; action?: ReactNode;
  ref?: Ref<HTMLDivElement>;
}

export function Alert({ tone, v = 'soft', title, icon, action, children, ...props }: AlertProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  const resolved = normalizeTone(tone ?? 'info', 'info');
  return (
    <div {...rest} {...dataProps} className={cx('kui-alert', className)} style={style}
      data-tone={resolved} data-variant={v} role={resolved === 'danger' ? 'alert' : 'status'}>
      <span className="kui-alert-icon">{icon ?? toneIcon(resolved)}</span>
      <span className="kui-alert-main">
        {title && <strong>{title}</strong>}
        {children && <span>{children}</span>}
      </span>
      {action && <span className="kui-alert-action">{action}</span>}
    </div>
  );
}

export interface IconTextProps extends NativeSpan, CommonProps {
  icon?: ReactNode; iconTone?: ToneProp; tone?: ToneProp; spin?: boolean; iconColor?: string; as?: 'span' | 'div' | 'p';
}

export function IconText({ icon, iconTone, spin = false, iconColor, children, className, ...props }: IconTextProps) {
  const iconStyle = iconColor ? ({ '--kui-icon-text-icon-color': iconColor } as CSSProperties) : undefined;
  const toneAttr = iconTone === undefined ? undefined : iconTone === 'muted' ? 'muted' : normalizeTone(iconTone);
  return (
    <Text className={cx('kui-icon-text', className)} {...props}>
      {icon && (
        <span className="kui-icon-text-icon" data-tone={toneAttr} data-spin={spin ? 'true' : undefined} style={iconStyle}>
          {icon}
        </span>
      )}
      {children}
    </Text>
  );
}

export interface StateCardProps extends NativeSpan, CommonProps {
  tone?: ToneProp; v?: 'soft' | 'ghost' | 'surface'; icon?: ReactNode; iconTone?: ToneProp;
  title?: ReactNode; titleTone?: ToneProp; description?: ReactNode; descriptionTone?: ToneProp;
  titleFs?: number | string; descriptionFs?: number | string; action?: ReactNode; compact?: boolean;
}

export function StateCard({
  tone, v = 'soft', icon, iconTone, title, titleTone, description, descriptionTone, titleFs,
  descriptionFs = '13px', action, compact = false, children, ...props
}: StateCardProps) {
  const { className, style, dataProps, rest } = useCommon(props);
  const resolved = normalizeTone(tone);
  const resolvedIconTone = iconTone ?? (resolved === 'neutral' ? 'muted' : resolved);
  return (
    <div {...rest} {...dataProps} className={cx('kui-state-card', className)} style={style}
      data-tone={resolved} data-variant={v} data-compact={compact ? 'true' : 'false'}>
      <div className="kui-state-card-main">
        <IconText icon={icon ?? toneIcon(resolved)} iconTone={resolvedIconTone} tone={titleTone}
          fw={760} fs={titleFs ?? (compact ? '14px' : '15px')} className="kui-state-card-title">
          {title}
        </IconText>
        {(description || children) && (
          <div className="kui-state-card-body">
            {description && <Text as="p" tone={descriptionTone} fs={descriptionFs} className="kui-state-card-description">{description}</Text>}
            {children}
          </div>
        )}
      </div>
      {action && <div className="kui-state-card-action">{action}</div>}
    </div>
  );
}

export function EmptyState({ title, ...props }: StateCardProps) {
  const { copy } = useUICopy();
  return <StateCard tone="neutral" title={title ?? copy.common.noData} {...props} />;
}
