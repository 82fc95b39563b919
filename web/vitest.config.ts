import { defineConfig } from 'vitest/config';
import { accountSiteDefine } from './account_site';

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  define: accountSiteDefine(),
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'test/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
  },
});
