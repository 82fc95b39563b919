import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  ActionMenu, Button, IconButton, OverlayManager, OverlayProvider, Popover, Section, ThemeProvider, Tooltip, useToast,
  usePresence, useTypeahead, useTheme, OVERLAY_PROVIDER_ERROR, Slot,
} from '../../src/kit';
import { appThemeOverrides } from '../../src/theme';
import { useFakeTimers } from '../setup';

describe('theme application', () => {
  it('mirrors the tokens onto <html> and restores what was there on unmount', () => {
    const root = document.documentElement;
    root.style.setProperty('--kui-bg', 'red');
    root.setAttribute('data-kui-theme', 'light');
    const view = render(<ThemeProvider mode="dark" themeOverrides={appThemeOverrides} testId="root"><span /></ThemeProvider>);
    expect(root.style.getPropertyValue('--kui-bg')).toBe('#000000');
    expect(root.style.getPropertyValue('--kui-primary-base')).toBe('#7c3aed');
    expect(root.getAttribute('data-kui-theme')).toBe('dark');
    expect(screen.getByTestId('root').style.getPropertyValue('--kui-section-opaque-bg')).toBe('rgb(10 10 10)');
    view.unmount();
    expect(root.style.getPropertyValue('--kui-bg')).toBe('red');
    expect(root.style.getPropertyValue('--kui-primary-base')).toBe('');
    expect(root.getAttribute('data-kui-theme')).toBe('light');
  });

  it('stores an uncontrolled mode and reports every change', () => {
    const onModeChange = vi.fn();
    let toggle = () => {};
    const { container } = render(
      <ThemeProvider defaultMode="dark" onModeChange={onModeChange}>
        <ThemeConsumer grab={(t) => { toggle = t; }} />
      </ThemeProvider>,
    );
    act(() => toggle());
    expect(onModeChange).toHaveBeenCalledWith('light');
    expect(container.querySelector('.kui-root')?.getAttribute('data-kui-theme')).toBe('light');
  });
});

function ThemeConsumer({ grab }: { grab: (toggle: () => void) => void }) {
  const ctx = useTheme();
  grab(ctx!.toggleMode);
  return null;
}

describe('scroll lock and inert claims', () => {
  it('releases the body and the root only when both locks are gone and pads for the scrollbar', () => {
    const manager = new OverlayManager();
    Object.defineProperty(document.documentElement, 'clientWidth', { configurable: true, value: 1009 });
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1024);
    document.body.style.paddingRight = '4px';
    const first = manager.lockScroll();
    const second = manager.lockScroll();
    expect(document.body.style.overflow).toBe('hidden');
    expect(document.documentElement.style.overflow).toBe('hidden');
    expect(document.body.style.paddingRight).toBe('19px');
    first();
    first();
    expect(document.body.style.overflow).toBe('hidden');
    expect(document.documentElement.style.overflow).toBe('hidden');
    second();
    expect(document.body.style.overflow).toBe('');
    expect(document.documentElement.style.overflow).toBe('');
    expect(document.body.style.paddingRight).toBe('4px');
    document.body.style.paddingRight = '';
    Object.defineProperty(document.documentElement, 'clientWidth', { configurable: true, value: 0 });
  });

  it('counts inert claims and gives back the earlier attributes', () => {
    const manager = new OverlayManager();
    const page = document.createElement('main');
    page.setAttribute('aria-hidden', 'false');
    const layer = document.createElement('div');
    document.body.append(page, layer);
    const release1 = manager.claimInert(layer, null);
    const release2 = manager.claimInert(layer, null);
    expect(page.getAttribute('aria-hidden')).toBe('true');
    release1();
    expect(page.getAttribute('aria-hidden')).toBe('true');
    release2();
    expect(page.getAttribute('aria-hidden')).toBe('false');
    page.remove();
    layer.remove();
  });
});

describe('hooks', () => {
  it('typeahead reports "a" then "ab" and starts afresh after 650 ms', () => {
    useFakeTimers();
    const seen: string[] = [];
    const { result } = renderHook(() => useTypeahead((p) => seen.push(p)));
    act(() => { result.current('a'); result.current('B'); result.current('Shift'); });
    act(() => { vi.advanceTimersByTime(650); });
    act(() => { result.current('c'); });
    expect(seen).toEqual(['a', 'ab', 'c']);
  });

  it('presence opens after a frame and the duration, and unmounts only after closing', () => {
    useFakeTimers();
    const { result, rerender } = renderHook(({ open }) => usePresence(open, 200), { initialProps: { open: false } });
    expect(result.current).toEqual({ present: false, state: 'closed' });
    rerender({ open: true });
    expect(result.current).toEqual({ present: true, state: 'opening' });
    act(() => { vi.advanceTimersByTime(16); vi.advanceTimersByTime(200); });
    expect(result.current.state).toBe('open');
    rerender({ open: false });
    expect(result.current).toEqual({ present: true, state: 'closing' });
    act(() => { vi.advanceTimersByTime(16); vi.advanceTimersByTime(200); });
    expect(result.current).toEqual({ present: false, state: 'closed' });
  });
});

describe('slot and buttons', () => {
  it('runs the child handler first and ours only when it did not prevent the default', () => {
    const order: string[] = [];
    render(
      <>
        <Slot onClick={() => order.push('ours')} className="a"><button className="b" onClick={() => order.push('child')}>go</button></Slot>
        <Slot onClick={() => order.push('blocked')}><button onClick={(e) => { order.push('prevents'); e.preventDefault(); }}>stop</button></Slot>
      </>,
    );
    fireEvent.click(screen.getByText('go'));
    fireEvent.click(screen.getByText('stop'));
    expect(order).toEqual(['child', 'ours', 'prevents']);
    expect(screen.getByText('go').className).toBe('a b');
  });

  it('a disabled slotted anchor swallows click, pointer-down, Enter and Space but has no disabled attribute', () => {
    const onClick = vi.fn();
    const onKeyDown = vi.fn();
    render(<Button asChild disabled onClick={onClick}><a href="#x" onKeyDown={onKeyDown}>link</a></Button>);
    const link = screen.getByText('link');
    expect(link.getAttribute('aria-disabled')).toBe('true');
    expect(link.hasAttribute('disabled')).toBe(false);
    expect(fireEvent.click(link)).toBe(false);
    expect(fireEvent.keyDown(link, { key: 'Enter' })).toBe(false);
    expect(fireEvent.keyDown(link, { key: ' ' })).toBe(false);
    fireEvent.keyDown(link, { key: 'a' });
    expect(onClick).not.toHaveBeenCalled();
    expect(onKeyDown).toHaveBeenCalledTimes(1);
  });

  it('a loading button shows the spinner in place of the left icon, is disabled and busy', () => {
    render(<Button loading leftIcon={<svg data-testid="icon" />} testId="b">Save</Button>);
    const button = screen.getByTestId('b');
    expect(button).toHaveProperty('disabled', true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('data-loading')).toBe('true');
    expect(button.querySelector('.kui-spinner')).not.toBeNull();
    expect(screen.queryByTestId('icon')).toBeNull();
    expect(button.dataset).toMatchObject({ size: '3', variant: 'solid', tone: 'neutral', pressAnimation: 'soft' });
  });

  it('an icon button badge above the maximum shows the maximum and a plus', () => {
    render(<IconButton aria-label="n" badge={120} badgeTestId="badge" tone="bogus" testId="ib" />);
    expect(screen.getByTestId('badge').textContent).toBe('99+');
    expect(screen.getByTestId('ib').dataset).toMatchObject({ round: 'true', variant: 'soft', tone: 'neutral' });
  });

  it('a section writes its opacity as a percentage', () => {
    render(<Section sectionOpacity={0.72} testId="s" />);
    expect(screen.getByTestId('s').style.getPropertyValue('--kui-section-opacity')).toBe('72%');
  });
});

describe('provider errors', () => {
  const quiet = () => vi.spyOn(console, 'error').mockImplementation(() => {});
  it.each([
    ['a popover', () => <Popover trigger={<button>t</button>}>x</Popover>, OVERLAY_PROVIDER_ERROR],
    ['a tooltip', () => <Tooltip content="c"><button>t</button></Tooltip>, OVERLAY_PROVIDER_ERROR],
    ['useToast', () => { useToast(); return null; }, 'useToast must be used inside ToastProvider'],
  ])('%s outside its provider throws', (_, Component, message) => {
    quiet();
    expect(() => render(<Component />)).toThrow(message);
  });

  it('an action menu with no items renders only its trigger', () => {
    render(<OverlayProvider><ActionMenu items={[]} trigger={<button>menu</button>} testId="m" /></OverlayProvider>);
    fireEvent.click(screen.getByText('menu'));
    expect(screen.getByText('menu').getAttribute('aria-expanded')).toBeNull();
    expect(screen.queryByTestId('m-content')).toBeNull();
  });
});
