// The page of a signed-in application driven through WebKitWebDriver, for the benchmarks that
// measure the workspace.

// An async script in the page, ending with `done(value)`.
export const pageScript = (ui) => (body, args = []) => ui.call('POST', `${ui.session}/execute/async`, {
  script: `const done = arguments[arguments.length - 1];
    (async () => { ${body} })().catch((error) => done({ error: String(error?.message ?? error) }));`, args });

// Signs in as the fake account service's user, through the page's bridge.
export async function signIn(run) {
  const login = await run(`done(await window.__KELVARA__.invoke('auth_login',
    { request: { username: 'alice', password: 'correct horse' } }).then(() => true, (e) => String(e)));`);
  if (login !== true) throw new Error(`sign-in failed: ${login}`);
}

// Signs in and turns both channels on, as in a session on both (a channel that is off is drawn
// through a filter, which would be measured too).
export async function signInWithBothChannels(ui, run) {
  await signIn(run);
  await ui.until('the workspace', () => ui.run('return !!document.querySelector(\'[data-testid="workspace"]\');'));
  await ui.until('both channels on', () => ui.run(`const toggle = document.querySelector('[data-testid="channel-system-enabled"]');
    if (toggle && !toggle.checked) toggle.click();
    return !!toggle?.checked;`));
}
