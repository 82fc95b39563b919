// What the page reports to the diagnostics log, the developer-tools shortcut, and the fatal
// screen drawn when the page fails while its root element is empty.
import { invokeCommand } from '../bridge';

export interface RendererDiagnosticEvent {
  level: 'info' | 'error';
  message: string;
  stack?: string;
  source?: string;
  line?: number;
  column?: number;
}

/** Reporting never disturbs the page. */
export function logRendererEvent(event: RendererDiagnosticEvent): void {
  invokeCommand('diagnostics_log_renderer', { event }).catch(() => undefined);
}

export const FATAL_TITLE = 'Kelvara Tolkaro could not start';
export const FATAL_HINT = 'Press F12 or Ctrl+Shift+I to open DevTools.';
export const LOG_PATH_LOADING = 'Loading diagnostics log path…';
export const LOG_PATH_UNAVAILABLE = 'Diagnostics log path is unavailable.';

let fatalShown = false;

/** For tests that start the page more than once in one document. */
export function resetFatalBootstrap(): void { fatalShown = false; }

export function showFatalBootstrap(message: string): void {
  window.setTimeout(() => {
    const root = document.getElementById('root');
    if (!root || root.firstElementChild || fatalShown) return;
    fatalShown = true;
    const section = document.createElement('section');
    section.className = 'fatal-bootstrap';
    section.setAttribute('role', 'alert');
    const title = document.createElement('h1');
    title.textContent = FATAL_TITLE;
    const text = document.createElement('p');
    text.textContent = message;
    const hint = document.createElement('p');
    hint.textContent = FATAL_HINT;
    const path = document.createElement('code');
    path.textContent = LOG_PATH_LOADING;
    section.append(title, text, hint, path);
    root.replaceChildren(section);
    invokeCommand<string>('diagnostics_log_path').then(
      (value) => { path.textContent = String(value); },
      () => { path.textContent = LOG_PATH_UNAVAILABLE; },
    );
  }, 0);
}

type ShortcutKey = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

export function isDevtoolsShortcut(event: ShortcutKey): boolean {
  if (event.key === 'F12') return true;
  const isI = event.key === 'i' || event.key === 'I';
  return isI && ((event.ctrlKey && event.shiftKey) || (event.metaKey && event.altKey));
}

function errorEventReport(event: ErrorEvent): RendererDiagnosticEvent {
  const report: RendererDiagnosticEvent = { level: 'error', message: event.message || 'Uncaught renderer error' };
  if (event.error instanceof Error && event.error.stack) report.stack = event.error.stack;
  if (event.filename) report.source = event.filename;
  if (event.lineno) report.line = event.lineno;
  if (event.colno) report.column = event.colno;
  return report;
}

/** Returns the removal of the three listeners, for tests. */
export function installRendererDiagnostics(): () => void {
  const onError = (event: ErrorEvent) => {
    const report = errorEventReport(event);
    logRendererEvent(report);
    showFatalBootstrap(report.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const isError = reason instanceof Error;
    const report: RendererDiagnosticEvent = { level: 'error', message: isError ? reason.message : String(reason) };
    if (isError && reason.stack) report.stack = reason.stack;
    logRendererEvent(report);
    showFatalBootstrap(isError ? reason.message : 'Unhandled renderer rejection');
  };
  const onKey = (event: KeyboardEvent) => {
    if (!isDevtoolsShortcut(event)) return;
    event.preventDefault();
    // A refusal is left to the rejection listener above.
    void invokeCommand('diagnostics_open_devtools');
  };
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  window.addEventListener('keydown', onKey);
  logRendererEvent({ level: 'info', message: 'Renderer bootstrap began' });
  return () => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
    window.removeEventListener('keydown', onKey);
  };
}
