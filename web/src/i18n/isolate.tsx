// Values such as versions, provider names and addresses keep their own direction inside a
// translated sentence: without isolation an Arabic line reorders "2026-01" into "01-2026".
import { Fragment, type ReactNode } from 'react';
import type { FormatValues } from './format';

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

/** `format`, with each filled value in a `<bdi>` of its own. */
export function formatIsolated(template: string, values: FormatValues = {}): ReactNode {
  const parts: ReactNode[] = [];
  let at = 0;
  for (const match of template.matchAll(PLACEHOLDER)) {
    const [whole, name] = match;
    if (!Object.prototype.hasOwnProperty.call(values, name)) continue;
    parts.push(template.slice(at, match.index));
    parts.push(<bdi key={parts.length}>{String(values[name])}</bdi>);
    at = match.index + whole.length;
  }
  parts.push(template.slice(at));
  return <Fragment>{parts}</Fragment>;
}
