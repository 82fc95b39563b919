// The system browser during the whole-application test, playing the account site: it takes the
// state and the PKCE challenge from the login page's "next", signs "alice" in at the fake
// (which binds the code to the challenge), and hands the callback link to the application by
// launching it a second time.
//   node browser_standin.mjs <url>
import { spawnSync } from 'node:child_process';
import { appendFileSync } from 'node:fs';

const opened = process.argv[2];
const dir = process.env.KT_E2E_DIR;
appendFileSync(`${dir}/opened.log`, `${opened}\n`);

const login = new URL(opened);
const authorize = new URL(login.searchParams.get('next'), login);
const state = authorize.searchParams.get('state');
const challenge = authorize.searchParams.get('code_challenge');

const response = await fetch(`https://${process.env.KT_ACCOUNT_HOST}/test/authorize`, {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams({ challenge, username: 'alice' }).toString(),
});
const { code } = await response.json();
const callback = `com.kelvara.tolkaro://oauth/callback?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`;
appendFileSync(`${dir}/callback.log`, `${callback}\n`);
spawnSync(process.env.KT_APP, [callback], { stdio: 'inherit', timeout: 20000 });
