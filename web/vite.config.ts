import { defineConfig } from 'vite';
import { accountSiteDefine } from './account_site';

// The shell embeds exactly one page, one script and one style sheet from dist/, so the build
// must never split chunks, inline assets as data URLs or emit source maps.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  define: accountSiteDefine(),
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  server: { port: 1420, strictPort: true },
});
