// The moment the first screen of a launch holds everything it needs: the root element then carries
// `data-first-screen`, named after the screen, as it carries `data-compositing`. The test build's
// start-up probe times the drawing from it; screens reached later change nothing.
import { useLayoutEffect } from 'react';

export type FirstScreen = 'signed-out' | 'signed-in';

/** Marks `screen` once `ready` holds: at the commit, before the frame that shows it. */
export function useFirstScreenMark(screen: FirstScreen, ready: boolean): void {
  useLayoutEffect(() => {
    const root = document.documentElement;
    if (ready && root.dataset.firstScreen === undefined) root.dataset.firstScreen = screen;
  }, [screen, ready]);
}
