import { composite, parseColor, relativeLuminance, compositeText } from './color';
import type { KuiTheme } from './types';

export type CssVariables = Record<`--kui-${string}`, string>;

const px = (value: number | string) => (typeof value === 'number' ? `${value}px` : value);

/** In light mode a control colour that reads dark over the page is dropped for a transparent one. */
export function controlBackground(theme: KuiTheme): string {
  const { control, bg } = theme.colors;
  if (theme.mode === 'dark') return control;
  const fg = parseColor(control);
  const back = parseColor(bg);
  if (!fg || !back) return control;
  return relativeLuminance(composite(fg, back)) < 0.52 ? 'transparent' : control;
}

function toastBlur(blur: KuiTheme['toast']['blur']): string {
  if (blur === false) return '0px';
  return px(blur);
}

export function themeVariables(theme: KuiTheme): CssVariables {
  const { colors, status, shadows, radius, spacing, breakpoints, text, motion, zIndex, toast, scrollbar, states, density, components } = theme;
  const vars: Record<string, string> = {
    '--kui-bg': colors.bg,
    '--kui-panel': colors.panel,
    '--kui-panel-2': colors.panelSoft,
    '--kui-section-bg': colors.section,
    '--kui-section-opaque-bg': compositeText(colors.section, colors.bg),
    '--kui-control-bg': controlBackground(theme),
    '--kui-control-hover-bg': colors.controlHover,
    '--kui-border': colors.border,
    '--kui-border-strong': colors.borderStrong,
    '--kui-text': colors.text,
    '--kui-muted': colors.muted,
    '--kui-soft': colors.primary.surface,
    '--kui-soft-hover': colors.selected,
  };
  for (const tone of ['primary', 'secondary', 'neutral', 'success', 'warning', 'danger', 'info'] as const) {
    for (const field of ['base', 'text', 'surface', 'border', 'contrast'] as const) {
      vars[`--kui-${tone}-${field}`] = colors[tone][field];
    }
  }
  Object.assign(vars, {
    '--kui-selected-bg': colors.selected,
    '--kui-disabled': colors.disabled,
    '--kui-overlay-bg': colors.overlay,
    '--kui-floating-bg': colors.floating,
    '--kui-pad-bg': colors.pad,
    '--kui-pad-hover-bg': colors.padHover,
    '--kui-skeleton-shimmer': colors.skeletonShimmer,
    '--kui-shadow-sm': shadows.sm,
    '--kui-shadow-md': shadows.md,
    '--kui-shadow-overlay': shadows.overlay,
    '--kui-section-shadow': shadows.section,
    '--kui-shadow-focus': shadows.focus,
    '--kui-ring': colors.focusRing,
    '--kui-radius': radius.lg,
    '--kui-radius-sm': radius.md,
    '--kui-radius-xl': radius.xl,
  });
  for (const [key, value] of Object.entries(spacing)) vars[`--kui-space-${key}`] = value;
  for (const [key, value] of Object.entries(breakpoints)) vars[`--kui-breakpoint-${key}`] = value;
  Object.assign(vars, {
    '--kui-font-family': text.family,
    '--kui-font-family-mono': text.mono,
    '--kui-title-size': text.title,
    '--kui-heading-size': text.heading,
    '--kui-body-size': text.body,
    '--kui-compact-size': text.compact,
    '--kui-label-size': text.label,
    '--kui-line-height': text.line,
    '--kui-heading-line-height': text.headingLine,
    '--kui-weight-regular': String(text.regular),
    '--kui-weight-medium': String(text.medium),
    '--kui-weight-bold': String(text.bold),
    '--kui-letter-spacing': text.letterSpacing,
  });
  for (const tone of ['primary', 'neutral', 'secondary', 'success', 'warning', 'danger', 'info'] as const) {
    const s = status[tone];
    vars[`--kui-status-${tone}`] = s.color;
    vars[`--kui-status-${tone}-text`] = s.text;
    vars[`--kui-status-${tone}-soft`] = s.soft;
    vars[`--kui-status-${tone}-border`] = s.border;
  }
  Object.assign(vars, {
    '--kui-motion-fast': motion.fast,
    '--kui-motion-duration': motion.normal,
    '--kui-motion-slow': motion.slow,
    '--kui-motion-ease': motion.ease,
  });
  for (const [key, value] of Object.entries(zIndex)) vars[`--kui-z-${key}`] = String(value);
  Object.assign(vars, {
    '--kui-toast-bg': toast.background,
    '--kui-toast-blur': toastBlur(toast.blur),
    '--kui-toast-shadow': toast.shadow,
    '--kui-toast-animation-duration': toast.animationDuration,
    '--kui-toast-exit-duration': toast.exitDuration,
    '--kui-toast-progress-height': toast.progressHeight,
    '--kui-scrollbar-thumb': scrollbar.thumb,
    '--kui-scrollbar-thumb-hover': scrollbar.thumbHover,
    '--kui-scrollbar-track': scrollbar.track,
    '--kui-state-hover-opacity': String(states.hoverOpacity),
    '--kui-state-active-opacity': String(states.activeOpacity),
    '--kui-state-disabled-opacity': String(states.disabledOpacity),
    '--kui-state-loading-opacity': String(states.loadingOpacity),
    '--kui-state-selected-opacity': String(states.selectedOpacity),
    '--kui-state-focus-ring-width': states.focusRingWidth,
    '--kui-density-compact-control': density.compactControl,
    '--kui-density-regular-control': density.regularControl,
    '--kui-density-spacious-control': density.spaciousControl,
    '--kui-page-padding': density.pagePadding,
    '--kui-section-gap': density.sectionGap,
    '--kui-button-radius': components.buttonRadius,
    '--kui-button-font-weight': String(components.buttonFontWeight),
    '--kui-table-cell-padding-y': components.tableCellPaddingY,
    '--kui-table-header-height': components.tableHeaderHeight,
    '--kui-field-gap': components.fieldGap,
    '--kui-modal-max-width': px(components.modalMaxWidth),
  });
  return vars as CssVariables;
}

