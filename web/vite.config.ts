import { defineConfig } from 'vite';
import { accountSiteDefine, authFormsAlias } from './build_settings';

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
  },
  server: { port: 1420, strictPort: true },
});
