// A handler with a stable identity that always runs the newest render's code, so children that
// take it as a prop do not re-render when the state it reads changes.
import { useCallback, useLayoutEffect, useRef } from 'react';

export function useEvent<A extends unknown[], R>(handler: (...args: A) => R): (...args: A) => R {
  const current = useRef(handler);
  useLayoutEffect(() => { current.current = handler; });
  return useCallback((...args: A) => current.current(...args), []);
}
