import { defineConfig } from 'vitest/config';
import { accountSiteDefine, authFormsAlias } from './build_settings.ts';

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  define: accountSiteDefine(),
  resolve: { alias: authFormsAlias() },
  test: {
    environment: 'jsdom',
    include: ['test/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
    // A loaded machine can make a simple flow take seconds; the time-out only guards against hangs.
    testTimeout: 30000,
  },
});
