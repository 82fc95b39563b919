// The legal-consent gate in front of a sign-in: a stored record of accepted document versions,
// and the dialog that asks for what the record does not cover.
import { useCallback, useId, useRef, useState, type ReactNode } from 'react';
import { Button, Checkbox, Flex, Link, Modal, Text } from '../kit';
import { useAuthCopy } from './copy';

export interface ConsentDocument {
  id: string;
  title: string;
  version: string;
  href: string;
  required?: boolean;
  description?: ReactNode;
  acceptance: unknown;
}

export interface LegalConsentOptions {
  enabled?: boolean;
  documents?: ConsentDocument[];
  storage?: { key: string } | false;
  selectAllOnFirstDocumentCheck?: boolean;
  title?: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  buildPayload?: (accepted: ConsentDocument[]) => Record<string, unknown>;
  payloadKey?: string;
}

export interface LegalConsentRecord {
  schemaVersion: 1;
  acceptedDocuments: Array<{ id: string; version: string }>;
}

export const DEFAULT_CONSENT_STORAGE_KEY = '@kelvara/auth-forms:legal-consent';

export type ConsentContinuation = (accepted: ConsentDocument[]) => void;

const isRequired = (document: ConsentDocument) => document.required !== false;

function storageKey(options: LegalConsentOptions): string | null {
  if (options.storage === false) return null;
  return options.storage?.key ?? DEFAULT_CONSENT_STORAGE_KEY;
}

function isRecord(value: unknown): value is LegalConsentRecord {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return v.schemaVersion === 1 && Array.isArray(v.acceptedDocuments) && v.acceptedDocuments.every((entry) =>
    typeof entry === 'object' && entry !== null
    && typeof (entry as Record<string, unknown>).id === 'string'
    && typeof (entry as Record<string, unknown>).version === 'string');
}

export function readConsentRecord(options: LegalConsentOptions): LegalConsentRecord | null {
  const key = storageKey(options);
  if (key === null) return null;
  try {
    const text = window.localStorage.getItem(key);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

export function writeConsentRecord(options: LegalConsentOptions, accepted: ConsentDocument[]): void {
  const key = storageKey(options);
  if (key === null) return;
  const record: LegalConsentRecord = {
    schemaVersion: 1,
    acceptedDocuments: accepted.map((document) => ({ id: document.id, version: document.version })),
  };
  try {
    window.localStorage.setItem(key, JSON.stringify(record));
  } catch {
    // Not remembered; the dialog simply asks again next time.
  }
}

const covers = (record: LegalConsentRecord, document: ConsentDocument) =>
  record.acceptedDocuments.some((entry) => entry.id === document.id && entry.version === document.version);

export function buildConsentPayload(options: LegalConsentOptions | undefined, accepted: ConsentDocument[]): Record<string, unknown> {
  if (!options) return {};
  if (options.buildPayload) return options.buildPayload(accepted);
  return { [options.payloadKey || 'accepted_legal_documents']: accepted.map((document) => document.acceptance) };
}

export function useLegalConsent(options?: LegalConsentOptions) {
  const [open, setOpen] = useState(false);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const pending = useRef<ConsentContinuation | null>(null);
  const documents = options?.documents ?? [];

  const request = useCallback((continuation: ConsentContinuation) => {
    if (!options || options.enabled === false || documents.length === 0) {
      continuation([]);
      return;
    }
    const record = readConsentRecord(options);
    const covered = record ? documents.filter((document) => covers(record, document)) : [];
    if (record && documents.filter(isRequired).every((document) => covers(record, document))) {
      continuation(covered);
      return;
    }
    pending.current = continuation;
    setTicked(new Set(covered.map((document) => document.id)));
    setOpen(true);
  }, [options, documents]);

  const toggle = useCallback((id: string, checked: boolean) => {
    setTicked((current) => {
      if (options?.selectAllOnFirstDocumentCheck && documents[0]?.id === id) {
        return checked ? new Set(documents.map((document) => document.id)) : new Set();
      }
      const next = new Set(current);
      if (checked) next.add(id);
      else next.delete(id);
      return next;
    });
  }, [options, documents]);

  const confirm = useCallback(() => {
    const continuation = pending.current;
    if (!continuation || !options) return;
    const accepted = documents.filter((document) => ticked.has(document.id));
    writeConsentRecord(options, accepted);
    pending.current = null;
    setOpen(false);
    continuation(accepted);
  }, [options, documents, ticked]);

  const close = useCallback(() => {
    pending.current = null;
    setOpen(false);
  }, []);

  const dialog = options ? (
    <LegalConsentDialog open={open} options={options} ticked={ticked} onToggle={toggle} onConfirm={confirm} onClose={close} />
  ) : null;
  return { request, dialog };
}

export interface LegalConsentDialogProps {
  open: boolean;
  options: LegalConsentOptions;
  ticked: ReadonlySet<string>;
  onToggle: (id: string, checked: boolean) => void;
  onConfirm: () => void;
  onClose: () => void;
}

export function LegalConsentDialog({ open, options, ticked, onToggle, onConfirm, onClose }: LegalConsentDialogProps) {
  const copy = useAuthCopy();
  const titleId = useId();
  const descriptionId = useId();
  const documents = options.documents ?? [];
  const ready = documents.filter(isRequired).every((document) => ticked.has(document.id));
  return (
    <Modal open={open} onOpenChange={(next) => { if (!next) onClose(); }} maxWidth={520}
      ariaLabelledBy={titleId} ariaDescribedBy={descriptionId} testId="legal-consent-dialog">
      <Modal.Header>
        <Text id={titleId} fw={700} fs={20}>{options.title ?? copy.legal.title}</Text>
      </Modal.Header>
      <Modal.Body>
        <Flex col g={3}>
          <Text id={descriptionId} tone="muted">{options.description ?? copy.legal.description}</Text>
          {documents.map((document) => (
            <Flex key={`${document.id}@${document.version}`} g={2}>
              <Checkbox checked={ticked.has(document.id)} aria-label={`${copy.legal.acceptPrefix} ${document.title}`}
                onCheckedChange={(checked) => onToggle(document.id, checked)} testId={`legal-consent-${document.id}`} />
              <Flex col g={1}>
                <Text>
                  {copy.legal.acceptPrefix}{' '}
                  <Link href={document.href} target="_blank" rel="noreferrer" underline="always">{document.title}</Link>
                  {isRequired(document) ? null : ` (${copy.legal.optional})`}
                </Text>
                <Text fs={12} tone="muted" testId={`legal-consent-${document.id}-version`}>
                  {copy.legal.version}: <bdi dir="ltr">{document.version}</bdi>
                </Text>
                {document.description ? <Text fs={12} tone="muted">{document.description}</Text> : null}
              </Flex>
            </Flex>
          ))}
        </Flex>
      </Modal.Body>
      <Modal.Footer>
        <Flex g={2} j="end" w="100%">
          <Button v="soft" onClick={onClose}>{options.cancelLabel ?? copy.legal.cancel}</Button>
          <Button disabled={!ready} onClick={onConfirm} testId="legal-consent-confirm">{options.confirmLabel ?? copy.legal.confirm}</Button>
        </Flex>
      </Modal.Footer>
    </Modal>
  );
}
