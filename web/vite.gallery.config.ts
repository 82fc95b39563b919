import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { accountSiteDefine, authFormsAlias, BUNDLE_WARNING_KB, onBuildLog } from './build_settings.ts';

// The kit gallery: a page built only for the browser tests, with the same single-file layout as the app.
export default defineConfig({
  root: fileURLToPath(new URL('./gallery', import.meta.url)),
  oxc: { jsx: { runtime: 'automatic' } },
  define: accountSiteDefine(),
  resolve: { alias: authFormsAlias() },
  build: {
    outDir: fileURLToPath(new URL('./test-results/dist/gallery', import.meta.url)),
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    chunkSizeWarningLimit: BUNDLE_WARNING_KB,
    rolldownOptions: { onLog: onBuildLog },
  },
});
