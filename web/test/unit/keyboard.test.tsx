// What a keyboard-only user meets: the dialog's tab order, where focus goes when a control removes
// the focused element, the menu's submenus, and the names a screen reader hears.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ActionMenu, Modal, Popover, Segmented, Select, UIProvider, type MenuItem } from '../../src/kit';
import { tabbableIn, type AutoFocusEvent } from '../../src/kit/focus_trap';
import { setMedia } from '../setup';

const wrap = (ui: ReactNode) => render(<UIProvider locale="en" toastPosition="top-right">{ui}</UIProvider>);
const names = (els: HTMLElement[]) => els.map((el) => el.getAttribute('aria-label') ?? el.textContent);

describe('the dialog follows the browser tab order', () => {
  function Dialog() {
    return (
      <Modal open onOpenChange={() => {}} testId="m" animationDuration={0}>
        <input aria-label="first" />
        <button tabIndex={-1}>inactive tab</button>
        <input type="radio" name="plan" aria-label="free" />
        <input type="radio" name="plan" aria-label="paid" defaultChecked />
        <input type="radio" name="size" aria-label="small" />
        <input type="radio" name="size" aria-label="large" />
        <button>last</button>
        <button tabIndex={-1}>menu item</button>
        <button disabled>off</button>
        <span hidden><button>hidden</button></span>
      </Modal>
    );
  }

  it('counts each radio group once and skips what Tab never visits', async () => {
    wrap(<Dialog />);
    const content = await screen.findByTestId('m-content');
    expect(names(tabbableIn(content))).toEqual(['first', 'paid', 'small', 'last']);
  });

  it('skips a control that the page\'s style hides, as the browser\'s own order does', () => {
    const root = document.createElement('div');
    root.innerHTML = '<button>a</button><div class="styled-away"><button>b</button></div><button>c</button>';
    document.body.append(root);
    // jsdom draws nothing: the browser's answer for what the style hides, here a class.
    const proto = HTMLElement.prototype as HTMLElement & { checkVisibility?: () => boolean };
    const own = Object.getOwnPropertyDescriptor(proto, 'checkVisibility');
    proto.checkVisibility = function checkVisibility(this: HTMLElement) { return !this.closest('.styled-away'); };
    try {
      expect(names(tabbableIn(root))).toEqual(['a', 'c']);
    } finally {
      if (own) Object.defineProperty(proto, 'checkVisibility', own);
      else Reflect.deleteProperty(proto, 'checkVisibility');
      root.remove();
    }
  });

  it('puts positive tab indices first, as the browser does', () => {
    const root = document.createElement('div');
    root.innerHTML = '<button>a</button><button tabindex="2">b</button><button tabindex="1">c</button><a href="#x">d</a>';
    document.body.append(root);
    expect(names(tabbableIn(root))).toEqual(['c', 'b', 'a', 'd']);
    root.remove();
  });

  it('wraps Tab from the last real control and Shift+Tab from the first', async () => {
    wrap(<Dialog />);
    await screen.findByTestId('m-content');
    const first = screen.getByLabelText('first');
    const last = screen.getByText('last');
    expect(document.activeElement).toBe(first);
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });
});

describe('select', () => {
  const ITEMS = [{ value: 'de', label: 'German' }, { value: 'fr', label: 'French' }];

  it('clearing keeps the focus on the field instead of dropping it to the page', () => {
    function Harness() {
      const [value, setValue] = useState<string | null>('de');
      return <Select items={ITEMS} value={value} onValueChange={setValue} clearable ariaLabel="Language" testId="s" />;
    }
    wrap(<Harness />);
    const combobox = screen.getByRole('combobox', { name: 'Language' });
    const clear = screen.getByRole('button', { name: 'Clear' });
    clear.focus();
    fireEvent.click(clear);
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
    expect(document.activeElement).toBe(combobox);
  });

  it.each([
    ['nothing chosen', null, 'Output'],
    ['a value chosen', 'fr', 'Output French'],
  ])('a floating label names the field (%s)', (_, value, name) => {
    wrap(<Select items={ITEMS} value={value} floatingLabel="Output" placeholder="Not selected" />);
    expect(screen.getByRole('combobox', { name })).toBeDefined();
  });
});

describe('the action menu', () => {
  const chosen = vi.fn();
  const ITEMS: MenuItem[] = [
    { key: 'en', label: 'English', onSelect: () => chosen('en') },
    { key: 'more', label: 'More', children: [
      { key: 'ar', label: 'Arabic', onSelect: () => chosen('ar') },
      { key: 'hy', label: 'Armenian', onSelect: () => chosen('hy') },
    ] },
  ];
  const openMenu = async () => {
    wrap(<ActionMenu items={ITEMS} trigger={<button>menu</button>} testId="m" />);
    fireEvent.click(screen.getByText('menu'));
    const list = await screen.findByTestId('m-list');
    await vi.waitFor(() => expect(document.activeElement).toBe(list));
    return list;
  };
  const highlightedId = (list: HTMLElement) => list.querySelector<HTMLElement>(':scope > .kui-menu-row > [data-highlighted="true"]')?.id;

  it('ArrowRight enters a submenu, ArrowLeft comes back, and the list names its highlight', async () => {
    chosen.mockReset();
    const list = await openMenu();
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(list.getAttribute('aria-activedescendant')).toBe(screen.getByTestId('m-list-more').id);
    expect(highlightedId(list)).toBe(screen.getByTestId('m-list-more').id);

    fireEvent.keyDown(list, { key: 'ArrowRight' });
    const sub = await screen.findByTestId('m-list-more-subitems');
    await vi.waitFor(() => expect(document.activeElement).toBe(sub));
    expect(screen.getByTestId('m-list-more').getAttribute('aria-expanded')).toBe('true');
    expect(sub.getAttribute('aria-activedescendant')).toBe(screen.getByTestId('m-list-more-subitems-ar').id);
    fireEvent.keyDown(sub, { key: 'ArrowDown' });
    expect(sub.getAttribute('aria-activedescendant')).toBe(screen.getByTestId('m-list-more-subitems-hy').id);

    fireEvent.keyDown(sub, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(list);
    expect(screen.getByTestId('m-list-more').getAttribute('aria-expanded')).toBe('false');
    expect(list.getAttribute('aria-activedescendant')).toBe(screen.getByTestId('m-list-more').id);

    fireEvent.keyDown(list, { key: 'Enter' });
    const again = await screen.findByTestId('m-list-more-subitems');
    await vi.waitFor(() => expect(document.activeElement).toBe(again));
    fireEvent.keyDown(again, { key: 'Enter' });
    expect(chosen).toHaveBeenCalledWith('ar');
  });

  it('ArrowLeft on the top list and ArrowRight on a plain item do nothing', async () => {
    const list = await openMenu();
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowRight' });
    fireEvent.keyDown(list, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(list);
    expect(screen.queryByTestId('m-list-more-subitems')).toBeNull();
  });

  it.each([
    ['a narrow window or a coarse pointer', true, 'inline'],
    ['a wide window with a fine pointer', false, 'floating'],
  ])('with %s the submenu is %s', async (_, matches, kind) => {
    setMedia('(max-width: 640px), (pointer: coarse)', matches);
    const list = await openMenu();
    fireEvent.click(within(list).getByTestId('m-list-more'));
    const sub = await screen.findByTestId('m-list-more-subitems');
    expect(!!sub.closest('.kui-menu-inline-subitems')).toBe(kind === 'inline');
    expect(!!sub.closest('.kui-menu-subcontent')).toBe(kind === 'floating');
  });
});

describe('a list closes as the focus moves on past it, as a native select\'s does', () => {
  // [what, the control, its trigger]
  it.each([
    ['a select', <Select items={[{ value: 'de', label: 'German' }]} value="de" onValueChange={() => {}} ariaLabel="Language" />,
      () => screen.getByRole('combobox', { name: 'Language' })],
    ['an action menu', <ActionMenu items={[{ key: 'en', label: 'English', onSelect: () => {} }]} trigger={<button>menu</button>} />,
      () => screen.getByText('menu')],
  ])('%s', async (_, control, trigger) => {
    wrap(<>{control}<button>after</button></>);
    fireEvent.click(trigger());
    await vi.waitFor(() => expect(trigger().getAttribute('aria-expanded')).toBe('true'));
    act(() => screen.getByText('after').focus());
    await vi.waitFor(() => expect(trigger().getAttribute('aria-expanded')).toBe('false'));
  });
});

describe('segmented control', () => {
  it('reports the chosen value and never a disabled one', () => {
    const onValueChange = vi.fn();
    render(<Segmented value="a" onValueChange={onValueChange} testId="seg"
      items={[{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }, { value: 'c', label: 'C', disabled: true }]} />);
    fireEvent.click(screen.getByTestId('seg-b'));
    fireEvent.click(screen.getByTestId('seg-c'));
    fireEvent.click(screen.getByTestId('seg-a'));
    expect(onValueChange.mock.calls).toEqual([['b'], ['a']]);
  });
});

describe('popover', () => {
  it('a press outside closes it, a press inside does not, and onInteractOutside can keep it open', async () => {
    const onOpenChange = vi.fn();
    let keep = false;
    wrap(
      <>
        <button>elsewhere</button>
        <Popover trigger={<button>open</button>} testId="p" onOpenChange={onOpenChange}
          onInteractOutside={(e) => { if (keep) e.preventDefault(); }}>
          <button>inside</button>
        </Popover>
      </>,
    );
    fireEvent.click(screen.getByText('open'));
    await screen.findByTestId('p-content');
    fireEvent.pointerDown(screen.getByText('inside'));
    expect(onOpenChange).not.toHaveBeenCalledWith(false);
    keep = true;
    fireEvent.pointerDown(screen.getByText('elsewhere'));
    expect(onOpenChange).not.toHaveBeenCalledWith(false);
    keep = false;
    await act(async () => { fireEvent.pointerDown(screen.getByText('elsewhere')); });
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
  });
});

describe('popover focus', () => {
  // jsdom lays nothing out: every box sits on the screen, so a panel is placed and can take focus.
  const onScreen = () => vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect')
    .mockImplementation(() => ({ left: 10, top: 10, right: 90, bottom: 40, width: 80, height: 30, x: 10, y: 10, toJSON: () => ({}) }) as DOMRect);
  // The panel is placed at the frame after it moves and ready at the one after that: two frames
  // let every step of the kit's own run.
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const settle = () => act(async () => { await frame(); await frame(); });

  function Harness(props: { onOpenAutoFocus?: (e: AutoFocusEvent) => void; closeOnFocusOut?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button>before</button>
        <Popover trigger={<button>open</button>} open={open} onOpenChange={setOpen} testId="p" onOpenAutoFocus={props.onOpenAutoFocus}
          closeOnFocusOut={props.closeOnFocusOut}>
          <p>Text</p><button>first</button><span tabIndex={-1}>note</span><button data-own="">second</button>
        </Popover>
        <button>after</button>
      </>
    );
  }
  const openIt = async () => {
    fireEvent.click(screen.getByText('open'));
    await screen.findByTestId('p-content');
    await settle();
  };

  it('takes the panel\'s first focusable element, not the panel', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness />);
      act(() => screen.getByText('open').focus());
      await openIt();
      expect(document.activeElement).toBe(screen.getByText('first'));
    } finally { spy.mockRestore(); }
  });

  it('leaves the focus where the opening handler put it inside the panel', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness onOpenAutoFocus={(e) => e.target?.querySelector<HTMLElement>('[data-own]')?.focus()} />);
      await openIt();
      expect(document.activeElement).toBe(screen.getByText('second'));
    } finally { spy.mockRestore(); }
  });

  it('focuses once per opening: shown again after hiding, it does not pull the focus back', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness />);
      await openIt();
      expect(document.activeElement).toBe(screen.getByText('first'));
      act(() => screen.getByText('after').focus());
      // The trigger scrolls out of view, so the panel hides; then back.
      spy.mockImplementation(() => ({ left: -500, top: -500, right: -400, bottom: -450, width: 100, height: 50, x: -500, y: -500, toJSON: () => ({}) }) as DOMRect);
      await act(async () => { window.dispatchEvent(new Event('resize')); });
      await settle();
      expect(screen.getByTestId('p-content').style.visibility).toBe('hidden');
      spy.mockImplementation(() => ({ left: 10, top: 10, right: 90, bottom: 40, width: 80, height: 30, x: 10, y: 10, toJSON: () => ({}) }) as DOMRect);
      await act(async () => { window.dispatchEvent(new Event('resize')); });
      await settle();
      expect(screen.getByTestId('p-content').style.visibility).toBe('visible');
      expect(document.activeElement).toBe(screen.getByText('after'));
    } finally { spy.mockRestore(); }
  });

  it('closing on focus out spares the trigger: Shift+Tab back to it keeps the panel, the focus past both closes it', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness closeOnFocusOut />);
      act(() => screen.getByText('open').focus());
      await openIt();
      expect(document.activeElement?.textContent).toBe('first');
      fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
      await settle();
      const trigger = screen.getByText('open');
      expect([document.activeElement, trigger.getAttribute('aria-expanded')]).toEqual([trigger, 'true']);
      act(() => screen.getByText('after').focus());
      await settle();
      expect(trigger.getAttribute('aria-expanded')).toBe('false');
    } finally { spy.mockRestore(); }
  });

  it('Escape already taken by someone else leaves it open', async () => {
    const spy = onScreen();
    const taken = (e: KeyboardEvent) => { if (e.key === 'Escape') e.preventDefault(); };
    window.addEventListener('keydown', taken, true);
    try {
      wrap(<Harness />);
      await openIt();
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      await settle();
      expect(screen.getByTestId('p-content').dataset.state).not.toBe('closing');
      window.removeEventListener('keydown', taken, true);
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      await settle();
      expect(screen.queryByTestId('p-content')?.dataset.state ?? 'gone').not.toBe('open');
    } finally {
      window.removeEventListener('keydown', taken, true);
      spy.mockRestore();
    }
  });

  it('closing with the focus lost to the page gives it back to the trigger', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness />);
      act(() => screen.getByText('open').focus());
      await openIt();
      act(() => (document.activeElement as HTMLElement).blur());
      expect(document.activeElement).toBe(document.body);
      fireEvent.keyDown(document.body, { key: 'Escape' });
      await settle();
      expect(document.activeElement).toBe(screen.getByText('open'));
    } finally { spy.mockRestore(); }
  });

  // [label, focused before the key, Shift held, focused after]
  it.each([
    ['the trigger goes into the panel', 'open', false, 'first'],
    ['Shift+Tab from the trigger goes to what precedes it', 'open', true, 'before'],
    ['the panel\'s last element goes to what follows the trigger', 'second', false, 'after'],
    ['Shift+Tab from the panel\'s first element goes back to the trigger', 'first', true, 'open'],
    ['Tab inside the panel goes on inside it', 'first', false, 'second'],
    ['Tab from an element of the panel that is no tab stop goes to the stop after it', 'note', false, 'second'],
    ['Shift+Tab from an element of the panel that is no tab stop goes to the stop before it', 'note', true, 'first'],
  ])('Tab: %s', async (_, from, shift, to) => {
    const spy = onScreen();
    try {
      wrap(<Harness onOpenAutoFocus={(e) => e.preventDefault()} />);
      await openIt();
      act(() => screen.getByText(from).focus());
      const taken = !fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: shift });
      expect({ taken, focused: document.activeElement?.textContent }).toEqual({ taken: true, focused: to });
    } finally { spy.mockRestore(); }
  });

  it('Shift+Tab from the panel itself goes back to the trigger', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness onOpenAutoFocus={(e) => e.preventDefault()} />);
      await openIt();
      act(() => screen.getByTestId('p-content').focus());
      expect(fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true })).toBe(false);
      expect(document.activeElement?.textContent).toBe('open');
    } finally { spy.mockRestore(); }
  });

  // Keys that are not a plain Tab, or a Tab the focused element took for itself, are left alone.
  it.each([
    ['Ctrl+Tab', { ctrlKey: true }, false],
    ['Alt+Tab', { altKey: true }, false],
    ['Meta+Tab', { metaKey: true }, false],
    ['a Tab the focused element took', {}, true],
  ])('%s from the trigger does not move the focus into the panel', async (_, modifiers, takenByElement) => {
    const spy = onScreen();
    const take = (e: KeyboardEvent) => e.preventDefault();
    try {
      wrap(<Harness onOpenAutoFocus={(e) => e.preventDefault()} />);
      await openIt();
      const trigger = screen.getByText('open');
      act(() => trigger.focus());
      if (takenByElement) trigger.addEventListener('keydown', take);
      fireEvent.keyDown(trigger, { key: 'Tab', ...modifiers });
      expect(document.activeElement).toBe(trigger);
    } finally {
      spy.mockRestore();
    }
  });

  it('Shift+Tab as WebKitGTK sends it (key "Unidentified", code Tab) is routed too', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness onOpenAutoFocus={(e) => e.preventDefault()} />);
      await openIt();
      act(() => screen.getByText('first').focus());
      expect(fireEvent.keyDown(document.activeElement!, { key: 'Unidentified', code: 'Tab', shiftKey: true })).toBe(false);
      expect(document.activeElement?.textContent).toBe('open');
    } finally { spy.mockRestore(); }
  });

  it('Tab from the page\'s last element passes the open panel by', async () => {
    const spy = onScreen();
    try {
      wrap(<Harness onOpenAutoFocus={(e) => e.preventDefault()} />);
      await openIt();
      act(() => screen.getByText('after').focus());
      expect(fireEvent.keyDown(screen.getByText('after'), { key: 'Tab' })).toBe(false);
      expect(document.activeElement?.textContent).not.toMatch(/first|second/);
    } finally { spy.mockRestore(); }
  });
});
