// What the application keeps in the test's private keyring, read (and put back) as the desktop would.
import { execFileSync } from 'node:child_process';

const SESSION = ['service', 'com.kelvara.tolkaro', 'account', 'auth.refresh-session'];

// The stored account session, or '' when there is none.
export function storedSession() {
  try {
    return execFileSync('secret-tool', ['lookup', ...SESSION], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

// Stores `text` as the account session ('' removes it), so one keyring can start a launch signed
// in and the next signed out.
export function setStoredSession(text) {
  if (text === '') execFileSync('secret-tool', ['clear', ...SESSION]);
  else execFileSync('secret-tool', ['store', '--label=Kelvara Tolkaro session', ...SESSION], { input: text });
}
