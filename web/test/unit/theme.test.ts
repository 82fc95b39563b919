import { describe, expect, it } from 'vitest';
import { composite, compositeText, parseColor, relativeLuminance } from '../../src/kit/theme/color';
import { DARK_THEME, LIGHT_THEME } from '../../src/kit/theme/defaults';
import { resolveTheme } from '../../src/kit/theme/merge';
import { controlBackground, themeVariables } from '../../src/kit/theme/tokens';
import { appThemeOverrides } from '../../src/theme';

const appTokens = themeVariables(resolveTheme('dark', appThemeOverrides));

describe('design tokens', () => {
  it('publishes 153 custom properties in both modes', () => {
    expect(Object.keys(themeVariables(DARK_THEME))).toHaveLength(153);
    expect(Object.keys(themeVariables(LIGHT_THEME))).toHaveLength(153);
    expect(Object.keys(appTokens).every((k) => k.startsWith('--kui-'))).toBe(true);
  });

  it.each([
    ['--kui-primary-base', '#7c3aed', 'violet accent'],
    ['--kui-info-base', '#7c3aed', 'info painted violet'],
    ['--kui-success-base', '#7c3aed', 'success painted violet'],
    ['--kui-status-success-text', '#ddd6fe', 'status tones overridden'],
    ['--kui-danger-base', '#e5484d', 'kit default kept where not overridden'],
    ['--kui-section-opaque-bg', 'rgb(10 10 10)', '4% white over black'],
    ['--kui-control-bg', 'rgb(255 255 255 / 3%)', 'dark mode keeps the control colour'],
    ['--kui-button-radius', '10px', 'components merged field by field'],
    ['--kui-button-font-weight', '500', 'sibling field of an overridden group kept'],
    ['--kui-toast-blur', '6px', 'numeric blur in px'],
    ['--kui-radius', '8px', 'radius.lg'],
    ['--kui-radius-sm', '6px', 'radius.md'],
    ['--kui-soft', 'rgb(124 58 237 / 16%)', 'primary surface'],
    ['--kui-font-family', DARK_THEME.text.family, 'font stack keeps its own fallback'],
  ])('%s is %s (%s)', (name, value, _note) => {
    expect(appTokens[name as `--kui-${string}`]).toBe(value);
  });

  it('writes a false toast blur as 0px and a text blur unchanged', () => {
    expect(themeVariables(resolveTheme('dark', { toast: { blur: false } }))['--kui-toast-blur']).toBe('0px');
    expect(themeVariables(resolveTheme('dark', { toast: { blur: '2rem' } }))['--kui-toast-blur']).toBe('2rem');
  });

  it('starts the font stack with a custom property that has a fallback, so an unset one does not void it', () => {
    expect(DARK_THEME.text.family.startsWith('var(--font-manrope, Inter), ')).toBe(true);
  });
});

describe('merging overrides', () => {
  it('never changes the mode', () => {
    expect(resolveTheme('light', { mode: 'dark' } as never).mode).toBe('light');
  });

  it('merges a tone field by field and leaves the other tones', () => {
    const theme = resolveTheme('dark', { colors: { danger: { base: '#ff0000' } } });
    expect(theme.colors.danger).toEqual({ ...DARK_THEME.colors.danger, base: '#ff0000' });
    expect(theme.colors.warning).toEqual(DARK_THEME.colors.warning);
    expect(theme.colors.bg).toBe(DARK_THEME.colors.bg);
  });

  it('merges status tone by tone only when the group is given', () => {
    const theme = resolveTheme('dark', { status: { info: { text: '#fff' } } });
    expect(theme.status.info).toEqual({ ...DARK_THEME.status.info, text: '#fff' });
    expect(resolveTheme('dark', {}).status).toBe(DARK_THEME.status);
  });

  it('merges every other group field by field', () => {
    const theme = resolveTheme('dark', { motion: { modalDuration: 200 }, zIndex: { toast: 5 } });
    expect(theme.motion).toEqual({ ...DARK_THEME.motion, modalDuration: 200 });
    expect(theme.zIndex).toEqual({ ...DARK_THEME.zIndex, toast: 5 });
    expect(theme.radius).toBe(DARK_THEME.radius);
  });
});

describe('colour maths', () => {
  it.each([
    ['transparent', { r: 0, g: 0, b: 0, a: 0 }],
    ['#abc', { r: 170, g: 187, b: 204, a: 1 }],
    ['#7C3AED', { r: 124, g: 58, b: 237, a: 1 }],
    ['rgb(255 255 255 / 4%)', { r: 255, g: 255, b: 255, a: 0.04 }],
    ['rgba(10, 20, 30, 0.5)', { r: 10, g: 20, b: 30, a: 0.5 }],
    ['rgb(300 -5 12.6)', { r: 255, g: 0, b: 13, a: 1 }],
    ['rgb(1 2 3 / 150%)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgb(50% 0% 100%)', { r: 128, g: 0, b: 255, a: 1 }],
  ])('parses %s', (text, rgba) => {
    expect(parseColor(text)).toEqual(rgba);
  });

  it.each(['#ffffff09', '#12', 'hsl(0 0% 0%)', 'rgb(1 2)', 'red', 'rgb(a b c)'])('refuses %s', (text) => {
    expect(parseColor(text)).toBeNull();
  });

  it('composites by alpha, passing transparent and opaque colours through', () => {
    const black = { r: 0, g: 0, b: 0, a: 1 };
    expect(composite({ r: 255, g: 255, b: 255, a: 0 }, black)).toBe(black);
    expect(composite({ r: 9, g: 9, b: 9, a: 1 }, black)).toEqual({ r: 9, g: 9, b: 9, a: 1 });
    expect(composite({ r: 255, g: 0, b: 0, a: 0.5 }, { r: 0, g: 0, b: 255, a: 1 })).toEqual({ r: 128, g: 0, b: 128, a: 1 });
    expect(compositeText('#ffffff09', '#000')).toBe('#ffffff09');
  });

  it('drops a dark control colour in light mode by luminance', () => {
    expect(relativeLuminance({ r: 255, g: 255, b: 255, a: 1 })).toBeCloseTo(1);
    expect(controlBackground(resolveTheme('light', { colors: { control: '#202020' } }))).toBe('transparent');
    expect(controlBackground(resolveTheme('light', { colors: { control: '#f0f0f0' } }))).toBe('#f0f0f0');
    expect(controlBackground(resolveTheme('dark', { colors: { control: '#202020' } }))).toBe('#202020');
  });
});
