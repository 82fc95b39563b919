// The controllable state's setter: several updates in one handler build on each other, whether
// the parent holds the value or the hook does.
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { useControllableState } from '../../src/kit/hooks/controllable';

function Counter({ value, onChange }: { value?: number; onChange: (value: number) => void }) {
  const [count, setCount] = useControllableState({ value, defaultValue: 0, onChange });
  return <button onClick={() => { setCount((n) => n + 1); setCount((n) => n + 1); }}>{count}</button>;
}

function Parent({ onChange }: { onChange: (value: number) => void }) {
  const [value, setValue] = useState(0);
  return <Counter value={value} onChange={(next) => { onChange(next); setValue(next); }} />;
}

describe('useControllableState', () => {
  it.each([
    ['held by the hook', (onChange: (value: number) => void) => <Counter onChange={onChange} />],
    ['held by the parent', (onChange: (value: number) => void) => <Parent onChange={onChange} />],
  ])('two updates in one handler build on each other, %s', (_, ui) => {
    const onChange = vi.fn();
    render(ui(onChange));
    fireEvent.click(screen.getByRole('button'));
    expect(onChange.mock.calls).toEqual([[1], [2]]);
    expect(screen.getByRole('button').textContent).toBe('2');
    fireEvent.click(screen.getByRole('button'));
    expect(onChange.mock.calls.slice(2)).toEqual([[3], [4]]);
  });
});
