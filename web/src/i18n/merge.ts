// The sign-in kit's merge of copy overrides over a base table: one level deep per base section,
// nested objects (the providers) replaced whole, sections only in the override dropped.
import type { AuthCopy } from './auth_base';
import type { CopyTree } from './build';

export type AuthCopyOverrides = { [S in keyof AuthCopy]?: Partial<AuthCopy[S]> } | CopyTree;

export function mergeAuthCopy(base: AuthCopy, overrides?: AuthCopyOverrides | null): AuthCopy {
  if (!overrides) return base;
  const over = overrides as Record<string, unknown>;
  const merged: Record<string, unknown> = {};
  for (const [section, texts] of Object.entries(base)) {
    const layer = over[section];
    merged[section] = layer && typeof layer === 'object' ? { ...texts, ...layer } : texts;
  }
  return merged as AuthCopy;
}
