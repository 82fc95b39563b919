import { defaultTheme } from './defaults';
import { TONE_NAMES, type KuiTheme, type ThemeMode, type ThemeOverrides } from './types';

const FIELD_GROUPS = [
  'shadows', 'toast', 'scrollbar', 'radius', 'spacing', 'breakpoints', 'text', 'motion', 'density', 'states',
  'zIndex', 'components',
] as const;

/** The mode's defaults with the overrides laid over them: colours one level deep (tones field by field),
 *  status tone by tone, every other group field by field; the mode never changes. */
export function resolveTheme(mode: ThemeMode, overrides: ThemeOverrides = {}): KuiTheme {
  const base = defaultTheme(mode);
  const theme: KuiTheme = { ...base };
  for (const group of FIELD_GROUPS) {
    const patch = overrides[group];
    if (patch) (theme as unknown as Record<string, unknown>)[group] = { ...base[group], ...patch };
  }
  if (overrides.colors) {
    const colors = { ...base.colors, ...overrides.colors } as KuiTheme['colors'];
    for (const tone of TONE_NAMES) colors[tone] = { ...base.colors[tone], ...overrides.colors[tone] };
    theme.colors = colors;
  }
  if (overrides.status) {
    const status = { ...base.status };
    for (const tone of TONE_NAMES) status[tone] = { ...base.status[tone], ...overrides.status[tone] };
    theme.status = status;
  }
  return theme;
}
