// The page's one transient message line: at most one toast on screen, the
// same toast again within 250 ms dropped, ordinary toasts gone after 5 s.
// Secrets are masked before a message is shown.
import { shallowReactive } from 'vue';
import { maskSecrets } from './maskSecrets';

export interface Toast {
  id: number;
  msg: string;
  /** Style class: "ok", "err" and "warn" are styled; anything else is neutral. */
  type: string;
  /** Stays until replaced or dismissed, with a stronger look. */
  sticky: boolean;
}

export const TOAST_DEDUP_MS = 250;
export const TOAST_DISPLAY_MS = 5000;

/** The toasts on screen, rendered by the shell's toast stack. */
export const toastList: Toast[] = shallowReactive([]);

const timers = new Map<number, ReturnType<typeof setTimeout>>();
let nextId = 1;
let last: { msg: string; type: string; sticky: boolean; at: number; id: number } | null = null;

/** Shows a toast (replacing the one on screen); answers its id, or null when it was a repeat. */
export function showToast(message: string, type = '', sticky = false): number | null {
  const msg = maskSecrets(String(message));
  const now = Date.now();
  if (
    last &&
    last.msg === msg &&
    last.type === type &&
    last.sticky === sticky &&
    now - last.at < TOAST_DEDUP_MS &&
    toastList.some((t) => t.id === last!.id)
  ) {
    return null;
  }
  for (const t of toastList) clearTimeout(timers.get(t.id));
  timers.clear();
  toastList.splice(0, toastList.length);
  const id = nextId++;
  last = { msg, type, sticky, at: now, id };
  toastList.push({ id, msg, type, sticky });
  if (!sticky) timers.set(id, setTimeout(() => dismissToast(id), TOAST_DISPLAY_MS));
  return id;
}

/** Removes a toast at once. */
export function dismissToast(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  const i = toastList.findIndex((t) => t.id === id);
  if (i >= 0) toastList.splice(i, 1);
}

export type NotifySink = (message: string, type: string) => void;

const consoleSink: NotifySink = (message, type) => {
  if (type === 'err') console.error('[toast]', message);
  else console.log('[toast]', message);
};

let sink: NotifySink = consoleSink;

/**
 * A message from low-level code that must not depend on the toast module
 * (clipboard helpers). Writes to the console until the shell routes it to toasts.
 */
export function notify(message: string, type = ''): void {
  sink(message, type);
}

/** Replaces the sink of `notify`; null restores the console. */
export function setNotifySink(next: NotifySink | null): void {
  sink = next ?? consoleSink;
}

/** Routes `notify` to toasts; the shell calls this once at page start. */
export function installToastSink(): void {
  setNotifySink((message, type) => {
    showToast(message, type);
  });
}

/** Clears all toasts and the repeat memory (tests). */
export function resetToastsForTest(): void {
  for (const id of timers.keys()) clearTimeout(timers.get(id));
  timers.clear();
  toastList.splice(0, toastList.length);
  last = null;
  nextId = 1;
}
