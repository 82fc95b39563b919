// The window's colour scheme follows the desktop's setting while the page keeps its own dark
// theme: for each desktop setting the application starts anew, and the page's
// `prefers-color-scheme` must say what the desktop says, its kit must stay dark.
// Runs inside webshell-session.sh (a private XDG_CONFIG_HOME), or inside harness.sh.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checker } from '../support/webdriver.mjs';
import { css, startApp } from './ui.mjs';

const results = checker();
const { check } = results;
const gtkConfig = join(process.env.XDG_CONFIG_HOME, 'gtk-3.0');

const cases = [
  { name: 'light', settings: 'gtk-application-prefer-dark-theme=0', dark: false },
  { name: 'dark', settings: 'gtk-application-prefer-dark-theme=1', dark: true },
  { name: 'dark theme variant', env: { GTK_THEME: 'Adwaita:dark' }, dark: true },
];

for (const desktop of cases) {
  rmSync(gtkConfig, { recursive: true, force: true });
  if (desktop.settings) {
    mkdirSync(gtkConfig, { recursive: true });
    writeFileSync(join(gtkConfig, 'settings.ini'), `[Settings]\n${desktop.settings}\n`);
  }
  let ui;
  try {
    ui = await startApp({ binary: process.env.KT_APP ?? process.argv[2], env: { ...process.env, ...desktop.env },
                          screenshots: process.env.KT_E2E_SCREENSHOTS });
    await ui.waitFor(css('.kui-root'));
    const seen = await ui.run(`return {
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      light: matchMedia('(prefers-color-scheme: light)').matches,
      theme: document.querySelector('.kui-root').dataset.kuiTheme,
      scheme: getComputedStyle(document.querySelector('.kui-root')).colorScheme,
    };`);
    const said = JSON.stringify(seen);
    check(`a ${desktop.name} desktop: the page's prefers-color-scheme follows it`,
          seen.dark === desktop.dark && seen.light === !desktop.dark, said);
    check(`a ${desktop.name} desktop: the page stays in its dark theme`, seen.theme === 'dark' && seen.scheme === 'dark',
          said);
    await ui.screenshot(`colour-scheme-${desktop.name.replaceAll(' ', '-')}-desktop`);
  } catch (error) {
    check(`a ${desktop.name} desktop: the check ran`, false, error.stack ?? String(error));
  } finally {
    await ui?.close();
  }
}
rmSync(gtkConfig, { recursive: true, force: true });
process.exit(results.failures ? 1 : 0);
