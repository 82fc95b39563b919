// What the application keeps in the test's private keyring, read as the desktop would.
import { execFileSync } from 'node:child_process';

// The stored account session, or '' when there is none.
export function storedSession() {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'com.kelvara.tolkaro', 'account', 'auth.refresh-session'],
                        { encoding: 'utf8' });
  } catch {
    return '';
  }
}
