import {
  createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type CSSProperties, type ReactNode,
} from 'react';
import { LuX } from 'react-icons/lu';
import { Button, IconButton } from '../Button';
import { useUICopy } from '../copy';
import { toneIcon } from '../feedback';
import { layerZIndex } from '../overlay/layers';
import { Portal, useOverlay } from '../overlay/OverlayProvider';
import { normalizeTone } from '../tone';
import { TOAST_POSITIONS, ToastStore, type ToastInput, type ToastItem, type ToastPosition, type ToastTone } from './store';

export interface ToastApi {
  push: (input: ToastInput, tone?: ToastTone) => number;
  success: (input: ToastInput) => number;
  error: (input: ToastInput) => number;
  warning: (input: ToastInput) => number;
  info: (input: ToastInput) => number;
  dismiss: (id: number) => void;
  clear: () => void;
}

const ToastContext = createContext<ToastApi | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used inside ToastProvider');
  return api;
}

export interface ToastProviderProps {
  children?: ReactNode;
  defaultPosition?: ToastPosition;
  maxVisible?: number;
  testId?: string;
}

export function ToastProvider({ children, defaultPosition = 'bottom-right', maxVisible = 4, testId }: ToastProviderProps) {
  const [store] = useState(() => new ToastStore({ defaultPosition, maxVisible }));
  store.configure({ defaultPosition, maxVisible });
  useEffect(() => () => store.clear(), [store]);

  const api = useMemo<ToastApi>(() => ({
    push: (input, tone) => store.push(input, tone),
    success: (input) => store.push(input, 'success'),
    error: (input) => store.push(input, 'danger'),
    warning: (input) => store.push(input, 'warning'),
    info: (input) => store.push(input, 'info'),
    dismiss: (id) => store.dismiss(id),
    clear: () => store.clear(),
  }), [store]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastStacks store={store} testId={testId} />
    </ToastContext.Provider>
  );
}

function ToastStacks({ store, testId }: { store: ToastStore; testId?: string }) {
  const items = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  const { zIndex } = useOverlay();
  if (!items.length) return null;
  const z = layerZIndex('toast', 0, zIndex);
  return (
    <Portal>
      {TOAST_POSITIONS.map((position) => {
        const here = items.filter((t) => t.position === position);
        if (!here.length) return null;
        return (
          <div key={position} className="kui-toast-stack" data-position={position} aria-live="polite"
            aria-relevant="additions text" style={{ zIndex: z }} data-testid={testId ? `${testId}-${position}` : undefined}>
            {here.map((toast) => <ToastView key={toast.id} toast={toast} store={store} testId={testId} />)}
          </div>
        );
      })}
    </Portal>
  );
}

function ToastView({ toast, store, testId }: { toast: ToastItem; store: ToastStore; testId?: string }) {
  const { copy } = useUICopy();
  const tone = normalizeTone(toast.tone, 'info');
  const clickable = toast.dismissible !== false;
  const frameStyle = toast.progressColor ? ({ '--kui-toast-progress-color': toast.progressColor } as CSSProperties) : undefined;
  const icon = toast.icon === false ? null : toast.icon ?? toneIcon(tone, 26);
  const showProgress = toast.duration !== null && (toast.duration ?? 4200) > 0;

  return (
    <div className="kui-toast-viewport kui-toast-frame" data-position={toast.position} data-state={toast.state} style={frameStyle}
      onAnimationEnd={(e) => { if (e.animationName === 'kuiToastOut') store.remove(toast.id); }}>
      <div className="kui-toast" data-tone={tone} data-state={toast.state} data-position={toast.position}
        data-clickable={clickable ? 'true' : undefined} role={tone === 'danger' ? 'alert' : 'status'}
        data-testid={testId ? `${testId}-${toast.id}` : undefined}
        onPointerEnter={() => store.pause(toast.id)} onPointerLeave={() => store.resume(toast.id)}
        onClick={() => { if (clickable) store.dismiss(toast.id); }}>
        <div className="kui-toast-content">
          {icon && <span className="kui-toast-icon" data-tone={tone}>{icon}</span>}
          <div className="kui-toast-main">
            {toast.title && <div className="kui-toast-title">{toast.title}</div>}
            {toast.message && <div className="kui-toast-message">{toast.message}</div>}
            {toast.action && (
              <Button className="kui-toast-action" size={1} v="surface" tone={tone} onClick={(e) => {
                e.stopPropagation();
                toast.action?.onClick?.();
                if (toast.action?.closeOnClick !== false) store.dismiss(toast.id);
              }}>
                {toast.action.label}
              </Button>
            )}
          </div>
        </div>
        {toast.closeButton && (
          <IconButton className="kui-toast-close" v="ghost" size={1} icon={<LuX size={14} />}
            aria-label={copy.common.dismissNotification}
            onClick={(e) => { e.stopPropagation(); store.dismiss(toast.id); }} />
        )}
        {showProgress && (
          <span key={toast.createdAt} className="kui-toast-progress"
            style={{ '--kui-toast-duration': `${toast.duration ?? 4200}ms` } as CSSProperties} />
        )}
      </div>
    </div>
  );
}
