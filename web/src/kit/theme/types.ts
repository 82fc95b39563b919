export type ThemeMode = 'dark' | 'light';

export const TONE_NAMES = ['primary', 'secondary', 'neutral', 'danger', 'success', 'warning', 'info'] as const;
export type ThemeTone = (typeof TONE_NAMES)[number];

export interface ToneColors { base: string; text: string; surface: string; border: string; contrast: string }
export interface StatusColors { color: string; text: string; soft: string; border: string }

export interface ThemeColors extends Record<ThemeTone, ToneColors> {
  bg: string; panel: string; panelSoft: string; section: string; control: string; controlHover: string;
  text: string; muted: string; border: string; borderStrong: string; selected: string; focusRing: string;
  disabled: string; overlay: string; floating: string; pad: string; padHover: string; skeletonShimmer: string;
}

export interface KuiTheme {
  mode: ThemeMode;
  colors: ThemeColors;
  status: Record<ThemeTone, StatusColors>;
  shadows: { sm: string; md: string; overlay: string; section: string; focus: string };
  toast: {
    background: string; blur: number | false | string; shadow: string;
    animationDuration: string; exitDuration: string; progressHeight: string;
  };
  scrollbar: { thumb: string; thumbHover: string; track: string };
  radius: { sm: string; md: string; lg: string; xl: string; full: string };
  spacing: { px: string; xs: string; sm: string; md: string; lg: string; xl: string; xxl: string; section: string; page: string };
  breakpoints: { compact: string; tablet: string; desktop: string; wide: string };
  text: {
    family: string; mono: string; title: string; heading: string; body: string; compact: string; label: string;
    line: string; headingLine: string; regular: number; medium: number; bold: number; letterSpacing: string;
  };
  motion: {
    fast: string; normal: string; slow: string; modalDuration: string | number; modalAnimation: ModalAnimation;
    modalOverlayColor: string; modalOverlayOpacity: number; modalOverlayBlur: number | string; ease: string;
    pressAnimation: PressAnimation;
  };
  density: { compactControl: string; regularControl: string; spaciousControl: string; pagePadding: string; sectionGap: string };
  states: {
    hoverOpacity: number; activeOpacity: number; disabledOpacity: number; loadingOpacity: number;
    selectedOpacity: number; focusRingWidth: string;
  };
  zIndex: { sticky: number; dropdown: number; overlay: number; modal: number; toast: number };
  components: {
    buttonRadius: string; buttonFontWeight: number; tableCellPaddingY: string; tableHeaderHeight: string;
    fieldGap: string; modalMaxWidth: string | number;
  };
}

export type ModalAnimation = 'zoom-blur' | 'rise' | 'fade';
export type PressAnimation = 'soft' | 'none' | 'translate' | 'scale';

type Partial1<T> = { [K in keyof T]?: Partial<T[K]> };

export type ThemeOverrides = Omit<Partial1<KuiTheme>, 'mode' | 'colors' | 'status'> & {
  colors?: Partial<Omit<ThemeColors, ThemeTone>> & { [T in ThemeTone]?: Partial<ToneColors> };
  status?: { [T in ThemeTone]?: Partial<StatusColors> };
};
