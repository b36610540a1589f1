// The Esc stack: components register a close handler while mounted, and
// Escape closes only the most recently registered one. The shared dialog
// host takes Escape earlier (capture phase) while a dialog shows.
import { onBeforeUnmount, onMounted } from 'vue';

type Handler = () => void;
const handlers: Handler[] = [];
let listening = false;

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape') return;
  const last = handlers[handlers.length - 1];
  if (!last) return;
  e.preventDefault();
  last();
}

export function pushEscHandler(handler: Handler): void {
  handlers.push(handler);
  if (!listening) {
    listening = true;
    window.addEventListener('keydown', onKey);
  }
}

/** Removes the last occurrence of the handler. */
export function removeEscHandler(handler: Handler): void {
  const i = handlers.lastIndexOf(handler);
  if (i >= 0) handlers.splice(i, 1);
}

/** Registers `handler` on the Esc stack for the calling component's lifetime. */
export function useEscClose(handler: Handler): void {
  onMounted(() => pushEscHandler(handler));
  onBeforeUnmount(() => removeEscHandler(handler));
}

/** Whether a dialog, menu or panel holds the Esc stack (views ignore their own keys then). */
export function escStackBusy(): boolean {
  return handlers.length > 0;
}
