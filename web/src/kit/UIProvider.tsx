import type { CSSProperties, ReactNode } from 'react';
import { UICopyProvider, type KitCopyOverrides, type KitLocale } from './copy';
import type { ZIndexMap } from './overlay/layers';
import { OverlayProvider } from './overlay/OverlayProvider';
import { ThemeProvider } from './ThemeProvider';
import type { ThemeMode, ThemeOverrides } from './theme/types';
import type { ToastPosition } from './toast/store';
import { ToastProvider } from './toast/ToastProvider';

export interface UIProviderProps {
  children?: ReactNode;
  mode?: ThemeMode;
  defaultMode?: ThemeMode;
  onModeChange?: (mode: ThemeMode) => void;
  themeOverrides?: ThemeOverrides;
  locale?: KitLocale;
  copy?: KitCopyOverrides;
  portalContainer?: HTMLElement | null;
  zIndex?: Partial<ZIndexMap>;
  toastPosition?: ToastPosition;
  toastMaxVisible?: number;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

/** The kit's root, mounted once by the app: copy, theme, overlay layer and toasts, outside in. */
export function UIProvider({
  children, mode, defaultMode, onModeChange, themeOverrides, locale, copy, portalContainer, zIndex, toastPosition,
  toastMaxVisible, className, style, testId,
}: UIProviderProps) {
  return (
    <UICopyProvider locale={locale} copy={copy}>
      <ThemeProvider mode={mode} defaultMode={defaultMode} onModeChange={onModeChange} themeOverrides={themeOverrides}
        className={className} style={style} testId={testId}>
        <OverlayProvider container={portalContainer} zIndex={zIndex} testId={testId ? `${testId}-overlay-root` : undefined}>
          <ToastProvider defaultPosition={toastPosition} maxVisible={toastMaxVisible}>{children}</ToastProvider>
        </OverlayProvider>
      </ThemeProvider>
    </UICopyProvider>
  );
}
