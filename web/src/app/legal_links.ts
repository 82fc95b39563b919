// Legal-document addresses on the account site, and the consent documents the form is given.
import type { ConsentDocument } from '@kelvara/auth-forms';
import { ACCOUNT_SITE_HOST, SITE_ORIGIN, type LegalDocument } from '../bridge';

const SLUG = /^[a-z0-9-]{1,128}$/;

export const legalDocumentUrl = (document: Pick<LegalDocument, 'documentSlug' | 'language'>): string =>
  `${SITE_ORIGIN}${document.language === 'ru' ? '/ru' : ''}/legal/${document.documentSlug}`;

export function isLegalDocumentUrl(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== 'https:' || url.hostname !== ACCOUNT_SITE_HOST) return false;
  if (url.port || url.username || url.password || url.search || url.hash) return false;
  // An address ending in "?" or "#" parses with an empty query or fragment, which still counts.
  if (address.includes('?') || address.includes('#')) return false;
  const path = url.pathname.split('/').filter((segment) => segment !== '');
  const slug = path.length === 2 && path[0] === 'legal' ? path[1]
    : path.length === 3 && path[0] === 'ru' && path[1] === 'legal' ? path[2] : null;
  return slug !== null && SLUG.test(slug);
}

export const toConsentDocument = (document: LegalDocument): ConsentDocument => ({
  id: document.documentSlug,
  title: document.title,
  version: document.version,
  href: legalDocumentUrl(document),
  required: document.requiredForRegistration,
  acceptance: { document_slug: document.documentSlug, version: document.version, language: document.language },
});
