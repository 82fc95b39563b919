import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { accountSiteDefine, authFormsAlias } from './build_settings';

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
  },
});
