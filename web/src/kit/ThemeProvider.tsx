import { createContext, useCallback, useContext, useLayoutEffect, useMemo, type CSSProperties, type ReactNode } from 'react';
import { useControllableState } from './hooks/controllable';
import { cx } from './class_names';
import { defaultTheme } from './theme/defaults';
import { resolveTheme } from './theme/merge';
import { themeVariables, type CssVariables } from './theme/tokens';
import type { KuiTheme, ThemeMode, ThemeOverrides } from './theme/types';

export interface ThemeContextValue {
  mode: ThemeMode;
  theme: KuiTheme;
  cssVariables: CssVariables;
  setMode: (mode: ThemeMode) => void;
  toggleMode: () => void;
}

export const ThemeContext = createContext<ThemeContextValue | null>(null);

export const useTheme = () => useContext(ThemeContext);
/** The resolved theme, or the dark defaults outside a provider. */
export const useKuiTheme = (): KuiTheme => useContext(ThemeContext)?.theme ?? defaultTheme('dark');

export interface ThemeProviderProps {
  children?: ReactNode;
  mode?: ThemeMode;
  defaultMode?: ThemeMode;
  onModeChange?: (mode: ThemeMode) => void;
  themeOverrides?: ThemeOverrides;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

/** Copies the tokens onto <html> so portalled content and the page background see them too. */
function useDocumentTokens(style: Record<string, unknown>, mode: ThemeMode) {
  useLayoutEffect(() => {
    const root = document.documentElement;
    const restore: Array<() => void> = [];
    for (const [name, value] of Object.entries(style)) {
      if (!name.startsWith('--kui-') || value === undefined || value === null || value === '') continue;
      const previous = root.style.getPropertyValue(name);
      const priority = root.style.getPropertyPriority(name);
      root.style.setProperty(name, String(value));
      restore.push(() => (previous ? root.style.setProperty(name, previous, priority) : root.style.removeProperty(name)));
    }
    const previousMode = root.getAttribute('data-kui-theme');
    root.setAttribute('data-kui-theme', mode);
    return () => {
      for (const undo of restore.reverse()) undo();
      if (previousMode === null) root.removeAttribute('data-kui-theme');
      else root.setAttribute('data-kui-theme', previousMode);
    };
  }, [style, mode]);
}

export function ThemeProvider({
  children, mode: modeProp, defaultMode = 'dark', onModeChange, themeOverrides, className, style, testId,
}: ThemeProviderProps) {
  const [mode, storeMode] = useControllableState<ThemeMode>({ value: modeProp, defaultValue: defaultMode, onChange: onModeChange });
  const theme = useMemo(() => resolveTheme(mode, themeOverrides), [mode, themeOverrides]);
  const cssVariables = useMemo(() => themeVariables(theme), [theme]);
  const rootStyle = useMemo(() => ({ ...cssVariables, ...style }) as CSSProperties, [cssVariables, style]);
  useDocumentTokens(rootStyle as Record<string, unknown>, mode);

  const setMode = useCallback((next: ThemeMode) => storeMode(next), [storeMode]);
  const toggleMode = useCallback(() => storeMode((prev) => (prev === 'dark' ? 'light' : 'dark')), [storeMode]);
  const value = useMemo(() => ({ mode, theme, cssVariables, setMode, toggleMode }), [mode, theme, cssVariables, setMode, toggleMode]);

  return (
    <ThemeContext.Provider value={value}>
      <div className={cx('kui-root', className)} data-kui-theme={mode} data-testid={testId} style={rootStyle}>
        {children}
      </div>
    </ThemeContext.Provider>
  );
}
