// The front end's own check of a typed provider key, before it is sent to be stored.
export type ApiKeyProblem = 'empty' | 'whitespace' | 'too_long';

export const MAX_API_KEY_LENGTH = 8 * 1024;

export function validateApiKeyInput(text: string): ApiKeyProblem | null {
  const key = text.trim();
  if (key === '') return 'empty';
  if (/\s/u.test(key)) return 'whitespace';
  if (key.length > MAX_API_KEY_LENGTH) return 'too_long';
  return null;
}
