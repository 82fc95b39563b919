export type LayerKind = 'dropdown' | 'overlay' | 'modal' | 'toast';
export type ZIndexMap = Record<LayerKind, number>;

export const DEFAULT_Z_INDEX: ZIndexMap = { dropdown: 980, overlay: 1000, modal: 1000, toast: 2147483000 };

/** Anchored layers sit 10 above the modal of the same index, so a popover opened from a modal is above it. */
export function layerZIndex(kind: LayerKind, index: number, map: ZIndexMap = DEFAULT_Z_INDEX): number {
  if (kind === 'toast') return map.toast;
  if (kind === 'dropdown') return Math.max(map.dropdown, map.modal, map.overlay) + 20 * index + 10;
  return map[kind] + 20 * index;
}
