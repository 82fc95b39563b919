// A long transcript costs a change what a short one does: a language switch and a new row touch
// the rows near the view only, while copying, the count and the scrolling still cover every row.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClipboard, setMedia } from '../../setup';
import { APP_COPY_EN } from '../../../src/i18n/app_en';
import { AppI18nProvider, useAppI18n } from '../../../src/i18n';
import { UIProvider } from '../../../src/kit';
import type { TranscriptEntry } from '../../../src/workspace/session_state';
import { TranscriptPanel } from '../../../src/workspace/TranscriptPanel';
import { buildTranscriptExport } from '../../../src/workspace/transcript_text';

const entry = (i: number, extra: Partial<TranscriptEntry> = {}): TranscriptEntry => ({
  id: `microphone:s${i}`, channel: i % 2 ? 'system' : 'microphone', segmentId: `s${i}`, inputText: `Row ${i} said`,
  outputText: `Ligne ${i}`, inputFinal: true, outputFinal: true, ended: false, createdAt: 1767268800000 + i * 1000, ...extra,
});
const entries = (count: number) => Array.from({ length: count }, (_, i) => entry(i));

// The view sits at the bottom of the list: of the runs of rows the panel asks about, the last two
// are near it, the others far.
class AtTheBottom {
  constructor(private readonly report: (changes: Partial<IntersectionObserverEntry>[]) => void) {}
  observe(target: Element) {
    const runs = [...document.querySelectorAll('.transcript-chunk')];
    this.report([{ isIntersecting: runs.indexOf(target) >= runs.length - 2, target }]);
  }
  unobserve() {}
  disconnect() {}
}

let setEntries: (next: TranscriptEntry[]) => void = () => {};
let setLocale: (locale: 'en' | 'ru') => void = () => {};
function Harness({ initial }: { initial: TranscriptEntry[] }) {
  const [list, setList] = useState(initial);
  setEntries = setList;
  const i18n = useAppI18n();
  setLocale = i18n.setLocale;
  return <TranscriptPanel entries={list} onClear={() => setList([])} />;
}

function mount(initial: TranscriptEntry[]) {
  render(
    <AppI18nProvider initialLocale="en">
      <UIProvider locale="en"><Harness initial={initial} /></UIProvider>
    </AppI18nProvider>,
  );
}

/** The rows whose DOM changes while `change` runs. */
async function rowsTouchedBy(change: () => void): Promise<{ touched: number; added: number }> {
  const list = screen.getByTestId('transcript-list');
  const touched = new Set<Element>();
  let added = 0;
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      const node = record.target instanceof Element ? record.target : record.target.parentElement;
      const row = node?.closest('[data-testid="transcript-row"]');
      if (row) touched.add(row);
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        added += (node.matches('[data-testid="transcript-row"]') ? 1 : 0) + node.querySelectorAll('[data-testid="transcript-row"]').length;
      }
    }
  });
  observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
  await act(async () => change());
  await new Promise((resolve) => setTimeout(resolve, 0));
  const result = { touched: touched.size, added };
  observer.disconnect();
  return result;
}

beforeEach(() => { vi.stubGlobal('IntersectionObserver', AtTheBottom); });
afterEach(() => { vi.unstubAllGlobals(); localStorage.clear(); });

describe('a long transcript', () => {
  it.each([20, 2000])('with %i rows, a language switch touches the rows near the view only', async (count) => {
    mount(entries(count));
    const { touched } = await rowsTouchedBy(() => setLocale('ru'));
    expect(touched).toBeGreaterThan(0);
    expect(touched).toBeLessThanOrEqual(50); // two runs of rows
    expect(screen.getByTestId('transcript-count').textContent).toBe(String(count));
  });

  it('with 2,000 rows, a new row and a new word touch that row alone; the list scrolls to it each time', async () => {
    const initial = entries(2000);
    mount(initial);
    const viewport = screen.getByTestId('transcript-scroll-viewport');
    const scrollTo = vi.fn();
    viewport.scrollTo = scrollTo as unknown as HTMLElement['scrollTo'];
    const speaking = entry(2000, { inputFinal: false, outputText: '' });
    expect(await rowsTouchedBy(() => setEntries([...initial, speaking]))).toEqual({ touched: 0, added: 1 });
    await waitFor(() => expect(scrollTo).toHaveBeenCalledTimes(1));
    expect(await rowsTouchedBy(() => setEntries([...initial, { ...speaking, inputText: `${speaking.inputText} more` }])))
      .toEqual({ touched: 1, added: 0 });
    await waitFor(() => expect(scrollTo).toHaveBeenCalledTimes(2));
    expect(scrollTo).toHaveBeenLastCalledWith({ top: viewport.scrollHeight, behavior: 'smooth' });
    expect(screen.getByTestId('transcript-count').textContent).toBe('2001');
  });

  it.each([
    { path: 'accelerated', reducedMotion: false, behavior: 'smooth' },
    { path: 'software', reducedMotion: false, behavior: 'auto' }, // a glide would redraw the list every frame
    { path: 'accelerated', reducedMotion: true, behavior: 'auto' },
  ])('on the $path path (reduced motion $reducedMotion) the list follows its newest line with a $behavior scroll',
    async ({ path, reducedMotion, behavior }) => {
      document.documentElement.dataset.compositing = path;
      setMedia('(prefers-reduced-motion: reduce)', reducedMotion);
      try {
        mount(entries(3));
        const viewport = screen.getByTestId('transcript-scroll-viewport');
        const scrollTo = vi.fn();
        viewport.scrollTo = scrollTo as unknown as HTMLElement['scrollTo'];
        act(() => setEntries(entries(4)));
        await waitFor(() => expect(scrollTo).toHaveBeenCalledWith({ top: viewport.scrollHeight, behavior }));
      } finally {
        delete document.documentElement.dataset.compositing;
        setMedia('(prefers-reduced-motion: reduce)', false);
      }
    });

  // At a zoom the end of the list can sit a fraction of a pixel past where a scroll can reach.
  it('stops following when scrolled back, and follows again once back within a pixel or two of the end', async () => {
    mount(entries(3));
    const viewport = screen.getByTestId('transcript-scroll-viewport');
    let top = 0;
    Object.defineProperty(viewport, 'scrollHeight', { configurable: true, get: () => 1000 });
    Object.defineProperty(viewport, 'clientHeight', { configurable: true, get: () => 300 });
    Object.defineProperty(viewport, 'scrollTop', { configurable: true, get: () => top, set: (value: number) => { top = value; } });
    const scrollTo = vi.fn();
    viewport.scrollTo = scrollTo as unknown as HTMLElement['scrollTo'];
    const userScrollsTo = (to: number) => { top = to; fireEvent.scroll(viewport); };

    userScrollsTo(700);
    userScrollsTo(400); // the user scrolls back
    scrollTo.mockClear();
    act(() => setEntries(entries(4)));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(scrollTo).not.toHaveBeenCalled();

    userScrollsTo(698.6); // back at the end, as far as a zoomed view scrolls
    act(() => setEntries(entries(5)));
    await waitFor(() => expect(scrollTo).toHaveBeenCalledWith(expect.objectContaining({ top: 1000 })));
  });

  it('with 2,000 rows, copying gives every row, the ones out of view too', async () => {
    const initial = entries(2000);
    mount(initial);
    const written: string[] = [];
    setClipboard(async (text) => { written.push(text); });
    fireEvent.click(screen.getByTestId('transcript-copy'));
    await waitFor(() => expect(written).toHaveLength(1));
    const t = APP_COPY_EN.transcript;
    expect(written[0]).toBe(buildTranscriptExport(initial, { you: t.exportYou, system: t.exportSystem, translation: t.exportTranslation }));
    expect(written[0].split('\n\n')).toHaveLength(2000);
  });
});
