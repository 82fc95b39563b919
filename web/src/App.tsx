import { useEffect, useState } from 'react';
import { invokeCommand } from './bridge';

// A placeholder until the screens land: shows what the native side answers for the account state.
export function App() {
  const [status, setStatus] = useState('…');
  useEffect(() => {
    invokeCommand('auth_status')
      .then((value) => setStatus(JSON.stringify(value)))
      .catch((error: unknown) => setStatus(`error: ${error instanceof Error ? error.message : String(error)}`));
  }, []);
  return (
    <main className="placeholder">
      <h1>Kelvara Tolkaro</h1>
      <p data-testid="auth-status">{status}</p>
    </main>
  );
}
