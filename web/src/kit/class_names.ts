export function cx(...names: Array<string | false | null | undefined>): string | undefined {
  const joined = names.filter(Boolean).join(' ');
  return joined || undefined;
}

/** React drops undefined attributes; data flags are written only when true. */
export const flag = (on: boolean | undefined) => (on ? 'true' : undefined);
