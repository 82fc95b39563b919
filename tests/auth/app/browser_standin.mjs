// The system browser during the whole-application test, playing the account site: it takes the
// state and the PKCE challenge from the login page's "next", signs "alice" in at the fake
// (which binds the code to the challenge), and writes the callback link the site would redirect
// to. A second launch cannot hand it over: an application under WebDriver automation runs as a
// non-unique instance, so a second launch would start an instance of its own.
//   node browser_standin.mjs <url>
import { appendFileSync } from 'node:fs';

const opened = process.argv[2];
const dir = process.env.KT_WHOLE_APP_DIR;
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
