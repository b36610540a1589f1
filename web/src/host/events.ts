// The framework's event part: page listeners that the host knows about, so
// that it can hold something back for the page (the window's close), and
// events the page emits to itself through the host.
import { listen, pluginInvoke } from './invoke';

/**
 * Listens to a host event and tells the host that the page listens.
 * Resolves to the function that stops both.
 */
export async function listenHostEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const stopLocal = await listen<T>(event, handler);
  let id: number;
  try {
    id = await pluginInvoke('event', 'listen', { event, handler: 0 });
  } catch (error) {
    stopLocal();
    throw error;
  }
  return () => {
    stopLocal();
    void pluginInvoke('event', 'unlisten', { event, eventId: id }).catch(() => {});
  };
}

/** Emits an event to every listener of the page, through the host. */
export function emitHostEvent(event: string, payload?: unknown): Promise<void> {
  return pluginInvoke('event', 'emit', { event, payload: payload ?? null });
}
