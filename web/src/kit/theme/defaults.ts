import type { KuiTheme, StatusColors, ToneColors } from './types';

// Only families a Linux desktop can have: each one it lacks costs the engine a font-configuration
// lookup per text style on the first screen (about half of its font time with the other
// platforms' names in).
export const FONT_FAMILY =
  'var(--font-manrope, Inter), Inter, system-ui, sans-serif';
export const FONT_MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace';

const tone = (base: string, text: string, surface: string, border: string, contrast = '#ffffff'): ToneColors =>
  ({ base, text, surface, border, contrast });
const status = (t: ToneColors): StatusColors => ({ color: t.base, text: t.text, soft: t.surface, border: t.border });

const darkTones = {
  primary: tone('#0090ff', '#70b8ff', '#0077ff3a', '#2a91fe98'),
  secondary: tone('#8d8d8d', '#eeeeee', '#ffffff09', '#ffffff1b'),
  neutral: tone('#b4b4b4', '#eeeeee', '#ffffff09', '#ffffff1b'),
  danger: tone('#e5484d', '#ff9592', '#ff173f2d', '#ff536184'),
  success: tone('#30a46c', '#3dd68c', '#02f99920', '#1fd8a445'),
  warning: tone('#ffc53d', '#ffca16', '#fa820022', '#fd9b0051', '#202020'),
  info: tone('#0090ff', '#70b8ff', '#0077ff3a', '#2a91fe98'),
};

const lightTones = {
  primary: tone('#0b68c4', '#0a5cad', '#0088ff14', '#0081fd6a'),
  secondary: tone('#646464', '#202020', '#0000000f', '#00000026'),
  neutral: tone('#646464', '#202020', '#0000000f', '#00000026'),
  danger: tone('#c2262c', '#b0222a', '#ff000013', '#f3000d4a'),
  success: tone('#1a7348', '#18673f', '#00a43319', '#00a43b4a'),
  warning: tone('#945000', '#854700', '#ffba1822', '#ffaa0160'),
  info: tone('#0b68c4', '#0a5cad', '#0088ff14', '#0081fd6a'),
};

const shared = {
  radius: { sm: '4px', md: '6px', lg: '8px', xl: '12px', full: '999px' },
  spacing: { px: '1px', xs: '4px', sm: '8px', md: '12px', lg: '16px', xl: '24px', xxl: '32px', section: '18px', page: '28px' },
  breakpoints: { compact: '560px', tablet: '720px', desktop: '1024px', wide: '1440px' },
  text: {
    family: FONT_FAMILY, mono: FONT_MONO, title: '22px', heading: '18px', body: '14px', compact: '13px', label: '12px',
    line: '1.45', headingLine: '1.18', regular: 450, medium: 650, bold: 760, letterSpacing: '0',
  },
  motion: {
    fast: '120ms', normal: '180ms', slow: '260ms', modalDuration: '380ms', modalAnimation: 'zoom-blur' as const,
    modalOverlayColor: 'transparent', modalOverlayOpacity: 0, modalOverlayBlur: 10,
    ease: 'cubic-bezier(0.22, 1, 0.36, 1)', pressAnimation: 'soft' as const,
  },
  density: { compactControl: '30px', regularControl: '36px', spaciousControl: '42px', pagePadding: '28px', sectionGap: '18px' },
  states: {
    hoverOpacity: 0.065, activeOpacity: 0.1, disabledOpacity: 0.56, loadingOpacity: 0.78, selectedOpacity: 0.15,
    focusRingWidth: '3px',
  },
  zIndex: { sticky: 20, dropdown: 50, overlay: 70, modal: 90, toast: 120 },
};

export const DARK_THEME: KuiTheme = {
  mode: 'dark',
  colors: {
    bg: '#111111', panel: '#0c0c0f', panelSoft: '#222222', section: '#ffffff09', control: 'transparent',
    controlHover: '#ffffff12', text: '#eeeeee', muted: '#b4b4b4', border: '#ffffff1b', borderStrong: '#ffffff2c',
    selected: '#0077ff3a', focusRing: '0 0 0 3px #0075ff57', disabled: '#ffffff55', overlay: 'rgb(0 0 0 / 48%)',
    floating: '#0c0c0f', pad: '#ffffff09', padHover: '#ffffff12', skeletonShimmer: '#ffffff12',
    ...darkTones,
  },
  status: {
    primary: status(darkTones.primary), secondary: status(darkTones.secondary), neutral: status(darkTones.neutral),
    danger: status(darkTones.danger), success: status(darkTones.success), warning: status(darkTones.warning),
    info: status(darkTones.info),
  },
  shadows: {
    sm: 'inset 0 -1px 1px 0 #ffffff12, inset 0 0 0 1px #ffffff12, inset 0 3px 4px 0 rgb(0 0 0 / 30%), inset 0 0 0 1px #ffffff1b',
    md: '0 0 0 1px #ffffff2c, 0 2px 3px -2px rgb(0 0 0 / 15%), 0 3px 8px -2px rgb(0 0 0 / 40%), 0 4px 12px -4px rgb(0 0 0 / 50%)',
    overlay: '0 24px 70px rgb(0 0 0 / 48%)',
    section: 'none',
    focus: '0 0 0 3px #0075ff57',
  },
  toast: {
    background: 'rgb(12 12 15 / 5%)', blur: 6, shadow: '0 16px 40px rgb(0 0 0 / 30%)',
    animationDuration: '420ms', exitDuration: '320ms', progressHeight: '2px',
  },
  scrollbar: {
    thumb: 'color-mix(in srgb, var(--kui-bg) 96%, var(--kui-text) 4%)',
    thumbHover: 'color-mix(in srgb, var(--kui-bg) 93%, var(--kui-text) 7%)',
    track: 'transparent',
  },
  ...shared,
  components: {
    buttonRadius: '8px', buttonFontWeight: 500, tableCellPaddingY: '8px', tableHeaderHeight: '38px', fieldGap: '6px',
    modalMaxWidth: '680px',
  },
};

export const LIGHT_THEME: KuiTheme = {
  ...DARK_THEME,
  mode: 'light',
  colors: {
    bg: '#ffffff', panel: '#ffffff', panelSoft: '#f9f9f9', section: '#0000000a', control: '#ffffff',
    controlHover: '#0000000f', text: '#202020', muted: '#646464', border: '#0000001c', borderStrong: '#0000002d',
    selected: '#0088ff14', focusRing: '0 0 0 3px #0081fd45', disabled: '#00000042', overlay: 'rgb(0 0 0 / 28%)',
    floating: '#ffffff', pad: '#0000000a', padHover: '#0000000f', skeletonShimmer: '#0000000a',
    ...lightTones,
  },
  status: {
    primary: status(lightTones.primary), secondary: status(lightTones.secondary), neutral: status(lightTones.neutral),
    danger: status(lightTones.danger), success: status(lightTones.success), warning: status(lightTones.warning),
    info: status(lightTones.info),
  },
  shadows: {
    sm: 'inset 0 0 0 1px #0000001c, 0 1px 2px 0 rgb(0 0 0 / 6%)',
    md: '0 0 0 1px #0000000f, 0 2px 3px -2px rgb(0 0 0 / 10%), 0 3px 8px -2px rgb(0 0 0 / 12%), 0 4px 12px -4px rgb(0 0 0 / 14%)',
    overlay: '0 24px 70px rgb(0 0 0 / 18%)',
    section: 'none',
    focus: '0 0 0 3px #0081fd45',
  },
  toast: { ...DARK_THEME.toast, background: 'rgb(255 255 255 / 72%)', shadow: '0 16px 40px rgb(0 0 0 / 14%)' },
};

export function defaultTheme(mode: 'dark' | 'light'): KuiTheme {
  return mode === 'light' ? LIGHT_THEME : DARK_THEME;
}
