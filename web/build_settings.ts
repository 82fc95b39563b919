// Settings shared by the three Vite configurations. The account site host: CMake passes its cache value;
// without CMake (unit tests, page tests) the default is read from the same CMake file, so there is one source.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { BuildEnvironmentOptions } from 'vite';

const HOST = /^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$/;

function cmakeDefault(): string {
  const file = fileURLToPath(new URL('../src/config/CMakeLists.txt', import.meta.url));
  const found = /set\(KT_ACCOUNT_SITE_HOST\s+"([^"]+)"/.exec(readFileSync(file, 'utf8'));
  if (!found) throw new Error('KT_ACCOUNT_SITE_HOST has no default in src/config/CMakeLists.txt');
  return found[1];
}

export function accountSiteHost(): string {
  const host = process.env.VITE_ACCOUNT_SITE_HOST || cmakeDefault();
  if (!HOST.test(host)) throw new Error(`The account site host is not a lower-case host name: ${host}`);
  return host;
}

export const accountSiteDefine = () => ({ __ACCOUNT_SITE_HOST__: JSON.stringify(accountSiteHost()) });

/** The sign-in form kit is project source under this name; it is never installed from a registry. */
export const authFormsAlias = () => ({
  '@kelvara/auth-forms': fileURLToPath(new URL('./src/auth-forms/index.ts', import.meta.url)),
});

type OnLog = NonNullable<NonNullable<BuildEnvironmentOptions['rolldownOptions']>['onLog']>;

// What a build prints should be news. The query library marks its hooks "use client", which only a
// server-rendering framework reads; in one client bundle it is rightly dropped. Those notes alone go.
const QUERY_LIBRARY = /[\\/]node_modules[\\/]@tanstack[\\/]react-query[\\/]/;
export const onBuildLog: OnLog = (level, log, handler) => {
  if (log.code === 'MODULE_LEVEL_DIRECTIVE' && QUERY_LIBRARY.test(log.id ?? log.message) && log.message.includes('"use client"')) return;
  handler(level, log);
};

/** The shell embeds one script, so the bundle is one chunk by design: its size warns only well past today's. */
export const BUNDLE_WARNING_KB = 750;
