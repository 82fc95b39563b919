import type { ReactNode } from 'react';
import { LuX } from 'react-icons/lu';
import { Button, IconButton } from './Button';
import { useUICopy } from './copy';
import { Flex } from './layout';
import { Modal } from './Modal';
import { normalizeTone, type Tone } from './tone';

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  title?: ReactNode;
  description?: ReactNode;
  message?: ReactNode;
  children?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  tone?: Tone | (string & {});
  loading?: boolean;
  confirmDisabled?: boolean;
  cancelDisabled?: boolean;
  closeOnOverlayClick?: boolean;
  maxWidth?: number | string;
  testId?: string;
  onConfirm?: () => void;
  onCancel?: () => void;
}

export function ConfirmDialog({
  open, onOpenChange, title, description, message, children, confirmLabel, cancelLabel, tone = 'neutral',
  loading = false, confirmDisabled = false, cancelDisabled = false, closeOnOverlayClick, maxWidth = 420, testId,
  onConfirm, onCancel,
}: ConfirmDialogProps) {
  const { copy } = useUICopy();
  const cancellable = !loading && !cancelDisabled;
  const cancel = () => {
    if (!cancellable) return;
    onCancel?.();
    onOpenChange?.(false);
  };
  const titleId = testId ? `${testId}-title` : undefined;

  return (
    <Modal open={open} maxWidth={maxWidth} testId={testId} ariaLabelledBy={title ? titleId : undefined}
      closeOnOverlayClick={(closeOnOverlayClick ?? true) && cancellable}
      onOpenChange={(next) => (next ? onOpenChange?.(true) : cancel())}>
      {(title || description) && (
        <Modal.Header>
          <div className="kui-modal-title-wrap">
            {title && <h2 className="kui-modal-title" id={titleId}>{title}</h2>}
            {description && <p className="kui-modal-description">{description}</p>}
          </div>
          <IconButton v="ghost" icon={<LuX size={18} />} aria-label={copy.common.close} disabled={!cancellable} onClick={cancel} />
        </Modal.Header>
      )}
      <Modal.Body>
        {message && <p className="kui-text kui-text-muted kui-confirm-message">{message}</p>}
        {children}
      </Modal.Body>
      <Modal.Footer>
        <Flex row j="end" g={2} w="100%">
          <Button v="surface" onClick={cancel} disabled={!cancellable} testId={testId ? `${testId}-cancel` : undefined}>
            {cancelLabel ?? copy.common.close}
          </Button>
          <Button tone={normalizeTone(tone)} loading={loading} disabled={confirmDisabled} onClick={onConfirm}
            testId={testId ? `${testId}-confirm` : undefined}>
            {confirmLabel ?? copy.common.save}
          </Button>
        </Flex>
      </Modal.Footer>
    </Modal>
  );
}
