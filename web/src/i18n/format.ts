// Placeholder filling in one pass: a value that itself holds "{name}" is never expanded again,
// since values such as device names come from the system.
const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

export type FormatValues = Record<string, string | number | boolean | null | undefined>;

export function format(template: string, values: FormatValues = {}): string {
  return template.replace(PLACEHOLDER, (whole, name: string) =>
    (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole));
}
