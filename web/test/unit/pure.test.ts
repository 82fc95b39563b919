import { describe, expect, it } from 'vitest';
import { computePlacement, rect, type PlacementOptions } from '../../src/kit/floating/placement';
import { stepHighlight } from '../../src/kit/hooks/navigation';
import { layerZIndex } from '../../src/kit/overlay/layers';
import { resolveSystemProps } from '../../src/kit/system_props';
import { normalizeTone } from '../../src/kit/tone';
import { backdropColor, parseDurationMs } from '../../src/kit/Modal';
import { shadeOpacity } from '../../src/kit/ScrollArea';
import { sectionOpacity } from '../../src/kit/layout';
import { tabIdPart, tabScrollStep, wheelDistance } from '../../src/kit/Tabs';
import { submenuGeometry } from '../../src/kit/ActionMenu';
import { badgeText } from '../../src/kit/Button';

describe('system props', () => {
  it.each([
    [{ g: '1' }, { gap: '4px' }, 'a digit string takes the spacing scale'],
    [{ p: 4 }, { padding: '16px' }, 'a scale number'],
    [{ fs: 14 }, { fontSize: '14px' }, 'other numbers are px'],
    [{ fs: '11px' }, { fontSize: '11px' }, 'other strings pass unchanged'],
    [{ r: 7 }, { borderRadius: '999px' }, 'the radius scale'],
    [{ r: 20 }, { borderRadius: '20px' }, 'radius off the scale is a length'],
    [{ mx: 2, size: 3 }, { marginInline: '8px', width: '12px', height: '12px' }, 'logical margins and size'],
    [{ a: 'c', j: 'sb' }, { alignItems: 'center', justifyContent: 'space-between' }, 'alignment shorthands'],
    [{ col: true, wrap: true, inline: true }, { flexDirection: 'column', flexWrap: 'wrap', display: 'inline-flex' }, 'flags'],
    [{ truncate: true }, { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }, 'truncate'],
    [{ lh: 1.4, fw: 650 }, { lineHeight: '1.4', fontWeight: 650 }, 'unscaled line height'],
    [{ m: null, p: undefined }, {}, 'empty values are skipped'],
    [{ display: { md: 'grid', sm: 'flex' } }, { display: 'grid' }, 'an object elsewhere resolves initial, md, lg, sm, xl'],
  ])('%o gives %o (%s)', (props, style, _note) => {
    expect(resolveSystemProps(props as never).systemStyle).toEqual(style);
  });

  it('writes responsive values as breakpoint properties and marks the element', () => {
    const { systemStyle, responsive, restProps } = resolveSystemProps({ p: { initial: 2, md: 4 }, g: 1, title: 'x' } as never);
    expect(systemStyle).toEqual({ '--kui-sp-p-initial': '8px', '--kui-sp-p-md': '16px', '--kui-sp-g-initial': '4px' });
    expect(responsive).toBe('p g');
    expect(restProps).toEqual({ title: 'x' });
  });
});

describe('layer stacking', () => {
  it('puts a popover of a modal above it, and a modal opened from that popover above both', () => {
    const modal = layerZIndex('modal', 0);
    const popover = layerZIndex('dropdown', 1);
    const second = layerZIndex('modal', 2);
    expect([modal, popover, second]).toEqual([1000, 1030, 1040]);
    expect(layerZIndex('dropdown', 1)).toBe(1010 + 20);
    expect(layerZIndex('toast', 9)).toBe(2147483000);
  });

  it('honours a z-index map override', () => {
    expect(layerZIndex('modal', 1, { dropdown: 0, overlay: 0, modal: 50, toast: 9 })).toBe(70);
  });
});

describe('floating placement', () => {
  const viewport = rect(0, 0, 800, 600);
  const opts = (o: Partial<PlacementOptions> = {}): PlacementOptions => ({
    side: 'bottom', align: 'start', sideOffset: 8, collisionPadding: 8, matchTriggerWidth: false, avoidCollisions: true, rtl: false, ...o,
  });

  it.each([
    ['below with room', rect(100, 100, 80, 30), { width: 200, height: 100 }, opts(), { side: 'bottom', left: 100, top: 138 }],
    ['flips up near the lower edge', rect(100, 520, 80, 30), { width: 200, height: 100 }, opts(), { side: 'top', left: 100, top: 412 }],
    ['clamps instead of flipping back', rect(100, 250, 80, 30), { width: 200, height: 500 }, opts(), { side: 'top', left: 100, top: 8 }],
    ['end aligns right edges', rect(300, 100, 80, 30), { width: 200, height: 50 }, opts({ align: 'end' }), { side: 'bottom', left: 180, top: 138 }],
    ['end in rtl aligns left edges', rect(300, 100, 80, 30), { width: 200, height: 50 }, opts({ align: 'end', rtl: true }), { side: 'bottom', left: 300, top: 138 }],
    ['start in rtl aligns right edges', rect(300, 100, 80, 30), { width: 200, height: 50 }, opts({ rtl: true }), { side: 'bottom', left: 180, top: 138 }],
    ['centre', rect(300, 100, 100, 30), { width: 200, height: 50 }, opts({ align: 'center' }), { side: 'bottom', left: 250, top: 138 }],
    ['clamped at the right edge', rect(700, 100, 80, 30), { width: 200, height: 50 }, opts(), { side: 'bottom', left: 592, top: 138 }],
    ['right flips to left', rect(700, 100, 40, 30), { width: 200, height: 50 }, opts({ side: 'right' }), { side: 'left', left: 492, top: 100 }],
    ['no collisions: no flip, no clamp', rect(100, 580, 80, 30), { width: 200, height: 100 }, opts({ avoidCollisions: false }), { side: 'bottom', left: 100, top: 618 }],
  ])('%s', (_, trigger, size, o, expected) => {
    expect(computePlacement(trigger, size, viewport, o)).toMatchObject(expected);
  });

  it.each([
    ['narrower content widens to the trigger', rect(10, 10, 300, 30), 120, viewport, { width: 300, fixedWidth: 300, maxWidth: 784, left: 10 }],
    ['wider content keeps the trigger\'s width', rect(480, 10, 300, 30), 945, viewport, { width: 300, fixedWidth: 300, left: 480 }],
    ['a trigger wider than the window less its padding', rect(0, 10, 420, 30), 945, rect(0, 0, 400, 300), { width: 384, fixedWidth: 384, maxWidth: 384, left: 8 }],
  ])('takes the trigger\'s width: %s', (_, trigger, contentWidth, boundary, expected) => {
    const p = computePlacement(trigger, { width: contentWidth, height: 40 }, boundary, opts({ matchTriggerWidth: true }));
    expect(p).toMatchObject({ ...expected, transformOrigin: 'left top' });
  });
});

describe('small rules', () => {
  it.each([
    [undefined, 'neutral', 'neutral'], ['muted', 'neutral', 'neutral'], ['bogus', 'info', 'info'], ['red', 'neutral', 'red'],
  ])('tone %s with fallback %s is %s', (tone, fallback, expected) => {
    expect(normalizeTone(tone, fallback as never)).toBe(expected);
  });

  it.each([
    [250, 250], [-5, 0], ['0.5s', 500], [' 120MS ', 120], ['2', 2], ['soon', 380], [undefined, 380],
  ])('duration %o is %d ms', (value, ms) => {
    expect(parseDurationMs(value as never)).toBe(ms);
  });

  it.each([
    ['transparent', 0.5, 'rgb(0 0 0 / 0.001)'], ['#000', 0, 'rgb(0 0 0 / 0.001)'], ['#102030', 0.4, 'rgb(16 32 48 / 0.4)'],
    ['#abc', 2, 'rgb(170 187 204 / 1)'], ['rebeccapurple', 0.255, 'color-mix(in srgb, rebeccapurple 26%, transparent)'],
  ])('backdrop of %s at %d is %s', (color, opacity, expected) => {
    expect(backdropColor(color, opacity)).toBe(expected);
  });

  it.each([
    [0, 'scroll', 0], [50, 'scroll', 0.5], [150, 'scroll', 1], [0, 'static', 1],
  ])('shade at %d px in %s mode is %d', (distance, mode, opacity) => {
    expect(shadeOpacity(distance, { mode: mode as 'scroll', start: 0, fadeDistance: 100, maxOpacity: 1 })).toBe(opacity);
  });

  it('shade opacity honours start, a zero fade distance and the maximum', () => {
    expect(shadeOpacity(30, { mode: 'scroll', start: 40, fadeDistance: 100, maxOpacity: 1 })).toBe(0);
    expect(shadeOpacity(5, { mode: 'scroll', start: 0, fadeDistance: 0, maxOpacity: 0.6 })).toBe(0.6);
    expect(shadeOpacity(50, { mode: 'scroll', start: 0, fadeDistance: 100, maxOpacity: 0.5 })).toBe(0.25);
  });

  it('section opacity, badge text, tab ids, wheel and scroll steps', () => {
    expect([sectionOpacity(0.78), sectionOpacity(72), sectionOpacity('50%')]).toEqual(['78%', '72%', '50%']);
    expect([badgeText(120, 99), badgeText(99, 99), badgeText('new', 99)]).toEqual(['99+', 99, 'new']);
    expect(tabIdPart('live view/ü')).toBe('live_20view_2F_C3_BC');
    expect(wheelDistance({ deltaX: 0, deltaY: 3, deltaMode: 1 }, 300)).toBe(96);
    expect(wheelDistance({ deltaX: -40, deltaY: 10, deltaMode: 0 }, 300)).toBe(-40);
    expect(wheelDistance({ deltaX: 5, deltaY: 5, deltaMode: 2 }, 300)).toBe(1500);
    expect([tabScrollStep(100), tabScrollStep(500)]).toEqual([160, 300]);
  });

  it('steps the highlight with wrap-around from nothing to the first', () => {
    expect(stepHighlight(['a', 'b', 'c'], null, -1)).toBe('a');
    expect(stepHighlight(['a', 'b', 'c'], 'c', 1)).toBe('a');
    expect(stepHighlight(['a', 'b', 'c'], 'a', -1)).toBe('c');
    expect(stepHighlight([], 'a', 1)).toBeNull();
  });

  it('places a submenu on the side with room and shifts it inside the viewport', () => {
    expect(submenuGeometry({ left: 100, right: 300, top: 100 }, { width: 220, height: 100 }, 1000, 800)).toEqual({ side: 'right', shiftX: 0, shiftY: 0 });
    expect(submenuGeometry({ left: 700, right: 900, top: 100 }, { width: 220, height: 100 }, 1000, 800)).toMatchObject({ side: 'left', shiftX: 0 });
    expect(submenuGeometry({ left: 100, right: 300, top: 750 }, { width: 220, height: 100 }, 1000, 800).shiftY).toBe(-62);
  });
});
