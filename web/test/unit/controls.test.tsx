import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import {
  Checkbox, ConfirmDialog, CopyIconButton, Field, IconButton, Modal, Select, Tabs, TextField, Tooltip, UIProvider, type SelectItem,
} from '../../src/kit';
import { execCommand, setClipboard, useFakeTimers } from '../setup';

const wrap = (ui: ReactNode) => render(<UIProvider locale="en" toastPosition="top-right">{ui}</UIProvider>);

describe('dialogs', () => {
  it('a modal mounted closed and opened later gets its initial focus, Escape and focus return', async () => {
    const onOpenChange = vi.fn();
    function Harness() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>open</button>
          <Modal open={open} onOpenChange={(next) => { onOpenChange(next); setOpen(next); }} testId="m" animationDuration={0}>
            <input aria-label="first" />
            <button>last</button>
          </Modal>
        </>
      );
    }
    wrap(<Harness />);
    const opener = screen.getByText('open');
    opener.focus();
    fireEvent.click(opener);
    await screen.findByTestId('m-content');
    expect(document.activeElement).toBe(screen.getByLabelText('first'));
    expect(screen.getByTestId('m-content').getAttribute('aria-modal')).toBe('true');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onOpenChange).toHaveBeenCalledWith(false);
    await vi.waitFor(() => expect(screen.queryByTestId('m-content')).toBeNull());
    expect(document.activeElement).toBe(opener);
  });

  // The handlers run within each input, so what they did is known when it returns; the same
  // inputs close a confirmation that can be cancelled.
  it.each([
    ['whose cancel is disabled ignores', true, []],
    ['that can be cancelled takes', false, ['cancel', 'open false', 'cancel', 'open false', 'cancel', 'open false']],
  ])('a confirmation %s the backdrop, Escape and Cancel', (_, cancelDisabled, expected) => {
    const calls: string[] = [];
    const view = wrap(<ConfirmDialog open cancelDisabled={cancelDisabled} title="Busy" onCancel={() => calls.push('cancel')}
      onOpenChange={(o) => calls.push(`open ${o}`)} testId="c" />);
    fireEvent.pointerDown(screen.getByTestId('c'));
    fireEvent.keyDown(document.activeElement ?? document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('c-cancel'));
    expect(calls).toEqual(expected);
    view.unmount();
  });

  it('cancelling runs onCancel and then closes, from the backdrop and the buttons alike', () => {
    const calls: string[] = [];
    wrap(<ConfirmDialog open title="Delete?" onCancel={() => calls.push('cancel')}
      onOpenChange={(o) => calls.push(`open ${o}`)} testId="c" />);
    fireEvent.pointerDown(screen.getByTestId('c'));
    fireEvent.click(screen.getByTestId('c-cancel'));
    fireEvent.click(screen.getByLabelText('Close'));
    expect(calls).toEqual(['cancel', 'open false', 'cancel', 'open false', 'cancel', 'open false']);
    expect(screen.getByTestId('c-confirm').textContent).toBe('Save');
  });
});

describe('the copy button', () => {
  it.each([
    ['the copy command is refused', () => { setClipboard(null); execCommand.mockReturnValue(false); }, 'Clipboard copy failed'],
    ['the clipboard rejects', () => setClipboard(() => Promise.reject(new Error('denied'))), 'denied'],
  ])('reports a failure when %s', async (_, arrange, reason) => {
    arrange();
    const onCopyError = vi.fn();
    wrap(<CopyIconButton text="hello" onCopyError={onCopyError} />);
    fireEvent.click(screen.getByLabelText('Copy'));
    expect(await screen.findByText('Copy failed')).toBeDefined();
    expect(onCopyError.mock.calls[0][0].message).toBe(reason);
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('copies through the clipboard, shows the check mark and resets after 1400 ms', async () => {
    // Fake time: a loaded machine must not decide whether 1400 ms have passed.
    useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard(writeText);
    wrap(<CopyIconButton text="hello" label="Copy line" successMessage="Copied" testId="copy" />);
    const icon = () => screen.getByTestId('copy').querySelector('svg')!.innerHTML;
    const idle = icon();
    fireEvent.click(screen.getByLabelText('Copy line'));
    await act(async () => { await Promise.resolve(); });
    expect(screen.getByText('Copied')).toBeDefined();
    expect(writeText).toHaveBeenCalledWith('hello');
    const copied = icon();
    expect(copied).not.toBe(idle);
    act(() => { vi.advanceTimersByTime(1399); });
    expect(icon()).toBe(copied);
    act(() => { vi.advanceTimersByTime(2); });
    expect(icon()).toBe(idle);
  });
});

const LANGS: SelectItem[] = [
  { value: 'de', label: 'German' }, { value: 'fi', label: 'Finnish', disabled: true }, { value: 'fr', label: 'French' },
  { value: 'fy', label: 'Frisian' }, { value: 'ru', label: 'Russian' },
];

function SelectHarness({ initial, onChange, clearable }: { initial: string | null; onChange?: (v: string | null) => void; clearable?: boolean }) {
  const [value, setValue] = useState<string | null>(initial);
  return <Select items={LANGS} value={value} selectedFallbackLabel="Unavailable device" clearable={clearable}
    onValueChange={(v) => { onChange?.(v); setValue(v); }} testId="s" ariaLabel="Language" />;
}

describe('select', () => {
  it('opens from the keyboard, wraps, typeaheads with a 600 ms reset and chooses with Enter', () => {
    useFakeTimers();
    const onChange = vi.fn();
    wrap(<SelectHarness initial="gone" onChange={onChange} />);
    const combobox = screen.getByRole('combobox');
    expect(combobox.textContent).toBe('Unavailable device');
    const press = (...keys: string[]) => { for (const key of keys) fireEvent.keyDown(combobox, { key }); };
    const highlighted = () => document.querySelector('[data-highlighted="true"]')?.getAttribute('data-kui-select-value');
    press('ArrowDown');
    expect(combobox.getAttribute('aria-expanded')).toBe('true');
    expect(highlighted()).toBe('de');
    press('ArrowUp');
    expect(highlighted()).toBe('ru');
    press('ArrowDown', 'ArrowDown');
    expect(highlighted()).toBe('fr');
    press('f', 'r');
    expect(highlighted()).toBe('fr');
    act(() => { vi.advanceTimersByTime(599); });
    press('i');
    expect(highlighted()).toBe('fy');
    act(() => { vi.advanceTimersByTime(600); });
    press('r');
    expect(highlighted()).toBe('ru');
    press('Enter');
    expect(onChange).toHaveBeenCalledWith('ru');
    expect(combobox.getAttribute('aria-expanded')).toBe('false');
    press('Enter');
    expect(combobox.getAttribute('aria-expanded')).toBe('true');
    expect(highlighted()).toBe('ru');
    press('Escape');
    expect(combobox.getAttribute('aria-expanded')).toBe('false');
    expect(highlighted()).toBeUndefined();
  });

  it('clearing without onClear reports null', () => {
    const onChange = vi.fn();
    wrap(<SelectHarness initial="de" clearable onChange={onChange} />);
    fireEvent.click(screen.getByLabelText('Clear'));
    expect(onChange).toHaveBeenCalledWith(null);
    expect(screen.getByRole('combobox').textContent).toBe('Not selected');
  });

  it('shows the empty text for no items', () => {
    wrap(<Select items={[]} value={null} testId="e" />);
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'ArrowDown' });
    expect(screen.getByText('No options')).toBeDefined();
  });
});

describe('tooltip', () => {
  // [case, trigger's name, tooltip text, description expected]
  it.each<[string, string, string, string | null]>([
    ['help text describes its button', 'About the key', 'Stored in the keyring of this desktop.', 'Stored in the keyring of this desktop.'],
    ['a tooltip that repeats the name describes nothing', 'Refresh devices', 'Refresh devices', null],
  ])('%s, whether the tooltip shows or not', (_, name, text, expected) => {
    wrap(<Tooltip content={text} delayDuration={0}><IconButton aria-label={name} icon={<span />} /></Tooltip>);
    const button = screen.getByRole('button', { name });
    const description = () => screen.getByRole('button', { name }).getAttribute('aria-describedby')?.split(' ')
      .map((id) => document.getElementById(id)?.textContent ?? `missing #${id}`).join(' ') ?? null;
    expect(description()).toBe(expected);
    fireEvent.mouseEnter(button);
    expect(screen.getByRole('tooltip', { hidden: true }).textContent).toBe(text);
    expect(description()).toBe(expected);
  });
});

describe('tabs', () => {
  function TabsHarness() {
    const [value, setValue] = useState('one');
    return (
      <Tabs.Root value={value} onValueChange={setValue}>
        <Tabs.List aria-label="t">
          {['one', 'two words', 'three'].map((v) => <Tabs.Trigger key={v} value={v}>{v}</Tabs.Trigger>)}
        </Tabs.List>
        {['one', 'two words', 'three'].map((v) => <Tabs.Content key={v} value={v}>{v} panel</Tabs.Content>)}
      </Tabs.Root>
    );
  }

  it('links tabs and panels through encoded ids, and ArrowRight on the last wraps to the first', () => {
    wrap(<TabsHarness />);
    const [first, second, last] = screen.getAllByRole('tab');
    expect(second.id).toMatch(/-tab-two_20words$/);
    const panel = document.getElementById(second.getAttribute('aria-controls')!)!;
    expect(panel.getAttribute('aria-labelledby')).toBe(second.id);
    expect(panel.getAttribute('aria-hidden')).toBe('true');
    expect([first.tabIndex, second.tabIndex, last.tabIndex]).toEqual([0, -1, -1]);
    last.focus();
    fireEvent.click(last);
    fireEvent.keyDown(last, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(first);
    expect(first.getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(first, { key: 'End' });
    expect(last.getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('one panel')).toBeDefined();
  });

  it('throws outside a root', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Tabs.Trigger value="x">x</Tabs.Trigger>)).toThrow('Tabs.* must be used inside <Tabs.Root>.');
  });
});

describe('fields', () => {
  it('an indeterminate checkbox shows the minus state and no checked flag', () => {
    render(<Checkbox checked="indeterminate" label="Mixed" testId="c" />);
    const input = screen.getByTestId('c') as HTMLInputElement;
    const label = input.closest('label')!;
    expect(label.getAttribute('data-indeterminate')).toBe('true');
    expect(label.hasAttribute('data-checked')).toBe(false);
    expect(input.indeterminate).toBe(true);
    expect(input.checked).toBe(false);
  });

  it('a floating label rests until focus and stays up once there is text', async () => {
    const user = userEvent.setup();
    render(<TextField floatingLabel="Key" testId="t" />);
    const input = screen.getByTestId('t');
    const field = input.closest('.kui-text-field')!;
    expect(field.getAttribute('data-floating')).toBe('false');
    await user.click(input);
    expect(field.getAttribute('data-floating')).toBe('true');
    await user.keyboard('sk');
    await user.tab();
    expect(field.getAttribute('data-floating')).toBe('true');
    expect(field.getAttribute('data-focused')).toBe('false');
    expect(screen.getByText('Key', { selector: 'label' }).getAttribute('for')).toBe(input.id);
  });

  it('a field wires its label, required mark and error to the control', () => {
    render(<Field label="Email" error="Invalid" required><input aria-describedby="hint" /></Field>);
    const input = screen.getByRole('textbox');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-required')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe(`hint ${input.id}-message`);
    expect(input.getAttribute('aria-labelledby')).toBe(`${input.id}-label`);
    expect(screen.getByRole('alert').textContent).toBe('Invalid');
    expect(screen.getByLabelText(/Email/)).toBe(input);
  });
});
