import { useLayoutEffect } from 'react';

/** Keeps a native manual popover shown in the top layer while the panel is present (its closing
 *  animation included) and hidden after. A layout effect, called before the placement's, so the
 *  panel is shown before it is measured (a hidden popover has no size). */
export function useNativePopover(native: boolean, content: HTMLElement | null, present: boolean) {
  useLayoutEffect(() => {
    if (!native || !content || typeof content.showPopover !== 'function') return;
    const showing = content.matches(':popover-open');
    if (present && !showing) content.showPopover();
    else if (!present && showing) content.hidePopover();
  }, [native, content, present]);
}
