import type { ThemeOverrides, ToneColors, StatusColors } from './kit';

// The application's violet accent over the kit's dark defaults; success and info share it.
const violet: ToneColors = {
  base: '#7c3aed', text: '#c4b5fd', surface: 'rgb(124 58 237 / 16%)', border: 'rgb(167 139 250 / 34%)', contrast: '#ffffff',
};
const violetStatus: StatusColors = {
  color: '#a78bfa', text: '#ddd6fe', soft: 'rgb(124 58 237 / 14%)', border: 'rgb(167 139 250 / 32%)',
};

export const appThemeOverrides: ThemeOverrides = {
  colors: {
    bg: '#000000',
    panel: '#060606',
    panelSoft: '#0d0d0d',
    section: 'rgb(255 255 255 / 4%)',
    control: 'rgb(255 255 255 / 3%)',
    controlHover: 'rgb(255 255 255 / 7%)',
    text: '#f7f7fb',
    muted: '#aaa6b5',
    border: 'rgb(255 255 255 / 12%)',
    borderStrong: 'rgb(196 181 253 / 30%)',
    primary: violet,
    info: violet,
    success: violet,
    selected: 'rgb(124 58 237 / 15%)',
    focusRing: '0 0 0 3px rgb(139 92 246 / 38%)',
    floating: '#070707',
    pad: 'rgb(255 255 255 / 4%)',
    padHover: 'rgb(255 255 255 / 7%)',
  },
  status: { primary: violetStatus, info: violetStatus, success: violetStatus },
  shadows: { focus: '0 0 0 3px rgb(139 92 246 / 38%)' },
  components: { buttonRadius: '10px' },
};
