import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { LuCheck, LuCopy } from 'react-icons/lu';
import { IconButton, type IconButtonProps } from './Button';
import { cx } from './class_names';
import { useToast } from './toast/ToastProvider';

export const CLIPBOARD_COPY_FAILED = 'Clipboard copy failed';

/** The asynchronous clipboard where offered, else a hidden textarea and the document's copy command. */
export async function copyText(text: string, doc: Document = document): Promise<void> {
  const clipboard = doc.defaultView?.navigator.clipboard;
  if (clipboard?.writeText) {
    await clipboard.writeText(text);
    return;
  }
  const area = doc.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.className = 'kui-copy-buffer';
  area.style.position = 'fixed';
  area.style.top = '-9999px';
  area.style.left = '-9999px';
  doc.body.appendChild(area);
  try {
    area.select();
    const copied = typeof doc.execCommand === 'function' && doc.execCommand('copy');
    if (!copied) throw new Error(CLIPBOARD_COPY_FAILED);
  } finally {
    area.remove();
  }
}

export interface CopyIconButtonProps extends Omit<IconButtonProps, 'onClick'> {
  /** The text, or a function that makes it when the button is pressed (for a long text that
   *  changes often, so it is not rebuilt at every change). */
  text: string | (() => string);
  label?: string;
  successMessage?: string;
  errorMessage?: string;
  resetMs?: number;
  onCopied?: () => void;
  onCopyError?: (error: unknown) => void;
}

export function CopyIconButton({
  text, label = 'Copy', successMessage = 'Copied', errorMessage = 'Copy failed', resetMs = 1400,
  onCopied, onCopyError, disabled, className, ...props
}: CopyIconButtonProps) {
  const toast = useToast();
  const [copied, setCopied] = useState(false);
  const [running, setRunning] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const onClick = async (event: MouseEvent) => {
    event.stopPropagation();
    setRunning(true);
    try {
      await copyText(typeof text === 'function' ? text() : text);
      setCopied(true);
      onCopied?.();
      if (successMessage) toast.success(successMessage);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), resetMs);
    } catch (error) {
      onCopyError?.(error);
      if (errorMessage) toast.error(errorMessage);
    } finally {
      setRunning(false);
    }
  };

  return (
    <IconButton {...props} className={cx('kui-copy-icon-button', className)} aria-label={label}
      disabled={disabled || running} loading={running} onClick={onClick}
      icon={copied ? <LuCheck size={15} /> : <LuCopy size={15} />} />
  );
}
