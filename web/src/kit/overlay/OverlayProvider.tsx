import {
  createContext, useCallback, useContext, useMemo, useRef, useState, useSyncExternalStore, useEffect,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { DEFAULT_Z_INDEX, type ZIndexMap } from './layers';
import { OverlayManager } from './manager';

export interface OverlayContextValue {
  portalContainer: HTMLElement | null;
  portalReady: boolean;
  portalToBody: boolean;
  zIndex: ZIndexMap;
  manager: OverlayManager;
  overlayRoot: HTMLElement | null;
  lockScroll: (doc?: Document) => () => void;
}

const OverlayContext = createContext<OverlayContextValue | null>(null);

export const OVERLAY_PROVIDER_ERROR = 'Kelvara UI overlay components must be rendered inside OverlayProvider.';

export function useOverlay(): OverlayContextValue {
  const value = useContext(OverlayContext);
  if (!value) throw new Error(OVERLAY_PROVIDER_ERROR);
  return value;
}

export const useOptionalOverlay = () => useContext(OverlayContext);

export interface OverlayProviderProps {
  children?: ReactNode;
  /** Portal target; null means the document body; absent renders the kit's own overlay root. */
  container?: HTMLElement | null;
  zIndex?: Partial<ZIndexMap>;
  testId?: string;
}

export function OverlayProvider({ children, container, zIndex, testId }: OverlayProviderProps) {
  const [manager] = useState(() => new OverlayManager());
  const [root, setRoot] = useState<HTMLElement | null>(null);
  const ownRoot = container === undefined;
  const portalToBody = container === null;
  const portalContainer = ownRoot ? root : container ?? (typeof document !== 'undefined' ? document.body : null);
  const map = useMemo(() => ({ ...DEFAULT_Z_INDEX, ...zIndex }), [zIndex]);
  const lockScroll = useCallback((doc?: Document) => manager.lockScroll(doc), [manager]);

  const value = useMemo<OverlayContextValue>(() => ({
    portalContainer, portalReady: !!portalContainer, portalToBody, zIndex: map, manager,
    overlayRoot: ownRoot ? root : null, lockScroll,
  }), [portalContainer, portalToBody, map, manager, ownRoot, root, lockScroll]);

  return (
    <OverlayContext.Provider value={value}>
      {children}
      {ownRoot && <div ref={setRoot} className="kui-overlay-root" data-testid={testId} />}
    </OverlayContext.Provider>
  );
}

export interface PortalProps { children?: ReactNode; container?: HTMLElement | null }

export function Portal({ children, container }: PortalProps) {
  const overlay = useOptionalOverlay();
  if (typeof document === 'undefined') return null;
  let target: HTMLElement | null = null;
  if (container !== undefined) target = container ?? document.body;
  else if (overlay?.portalContainer) target = overlay.portalContainer;
  else if (overlay?.portalToBody) target = document.body;
  return target ? createPortal(children, target) : null;
}

/** The overlay's place among the open layers; re-read through listeners, not shared React state. */
export function useLayerIndex(active: boolean): number {
  const { manager } = useOverlay();
  const tokenRef = useRef<symbol | null>(null);
  if (!tokenRef.current) tokenRef.current = Symbol('kui-layer');
  const token = tokenRef.current;
  const last = useRef(0);

  useEffect(() => {
    if (!active) return;
    manager.addLayer(token);
    return () => manager.removeLayer(token);
  }, [active, manager, token]);

  const subscribe = useCallback((notify: () => void) => manager.subscribe(notify), [manager]);
  const read = () => {
    if (!active) return last.current;
    const index = manager.layers.indexOf(token);
    last.current = index < 0 ? manager.layers.length : index;
    return last.current;
  };
  return useSyncExternalStore(subscribe, read, read);
}
