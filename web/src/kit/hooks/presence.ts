import { useEffect, useRef, useState } from 'react';

export type PresenceState = 'opening' | 'open' | 'closing' | 'closed';

/** Keeps content mounted through its closing animation; CSS animates on the state. */
export function usePresence(open: boolean, duration = 220): { present: boolean; state: PresenceState } {
  const [state, setState] = useState<PresenceState>(open ? 'opening' : 'closed');
  const opened = useRef(open);

  useEffect(() => {
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (open) {
      opened.current = true;
      setState('opening');
      frame = requestAnimationFrame(() => { timer = setTimeout(() => setState('open'), duration); });
    } else if (opened.current) {
      setState('closing');
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => { opened.current = false; setState('closed'); }, duration);
      });
    }
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [open, duration]);

  return { present: state !== 'closed', state };
}
