import { defineConfig } from 'vite';
import { accountSiteDefine, authFormsAlias, BUNDLE_WARNING_KB, onBuildLog } from './build_settings.ts';

// The shell embeds exactly one page, one script and one style sheet from dist/, so the build
// must never split chunks, inline assets as data URLs or emit source maps.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  define: accountSiteDefine(),
  resolve: { alias: authFormsAlias() },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    chunkSizeWarningLimit: BUNDLE_WARNING_KB,
    rolldownOptions: { onLog: onBuildLog },
  },
  server: { port: 1420, strictPort: true },
});
