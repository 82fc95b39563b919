import { cloneElement, isValidElement, type KeyboardEvent, type MouseEvent, type ReactElement, type ReactNode, type Ref, type RefObject } from 'react';
import { cx } from '../class_names';
import { mergeRefs } from '../slot';

type TriggerProps = {
  ref?: Ref<HTMLElement>; className?: string; onClick?: (e: MouseEvent) => void; 'data-testid'?: string;
};

/** An element trigger is cloned with the popover's ref, class and state, its own click handler
 *  first; anything else is wrapped in a span that acts as a button. */
export function renderTrigger(trigger: ReactNode, o: {
  triggerRef: RefObject<HTMLElement | null>; disabled: boolean; open: boolean; testId?: string; toggle: () => void;
  stateOnTrigger: boolean; contentId?: string;
}) {
  if (isValidElement<TriggerProps>(trigger)) {
    const own = trigger.props;
    return cloneElement(trigger as ReactElement<TriggerProps & Record<string, unknown>>, {
      ref: mergeRefs(o.triggerRef, own.ref),
      className: cx(own.className, 'kui-popover-trigger'),
      'data-disabled': o.disabled ? 'true' : undefined,
      'data-testid': o.testId ?? own['data-testid'],
      ...(o.stateOnTrigger ? { 'aria-expanded': o.open, 'aria-controls': o.contentId } : null),
      onClick: (e: MouseEvent) => {
        own.onClick?.(e);
        if (!e.defaultPrevented && !o.disabled) o.toggle();
      },
    });
  }
  return (
    <span ref={o.triggerRef as Ref<HTMLSpanElement>} className="kui-popover-trigger" role="button" tabIndex={o.disabled ? -1 : 0}
      aria-expanded={o.open} aria-controls={o.contentId} data-disabled={o.disabled ? 'true' : undefined} data-testid={o.testId}
      onClick={() => { if (!o.disabled) o.toggle(); }}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        if (!o.disabled) o.toggle();
      }}>
      {trigger}
    </span>
  );
}
