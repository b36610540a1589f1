// The main window as the page's own window frame and close guard use it.
import { pluginInvoke } from './invoke';
import { listenHostEvent } from './events';

export const CLOSE_REQUESTED_EVENT = 'orva://close-requested';

const MAIN = { label: 'main' };

export const closeWindow = () => pluginInvoke('window', 'close', MAIN);
export const destroyWindow = () => pluginInvoke('window', 'destroy', MAIN);
export const minimizeWindow = () => pluginInvoke('window', 'minimize', MAIN);
export const toggleMaximizeWindow = () => pluginInvoke('window', 'toggle_maximize', MAIN);
export const isWindowMaximized = () => pluginInvoke('window', 'is_maximized', MAIN);
export const setWindowDecorations = (value: boolean) => pluginInvoke('window', 'set_decorations', { ...MAIN, value });
/** Starts moving the window with the pointer (call from a mousedown). */
export const startWindowDragging = () => pluginInvoke('window', 'start_dragging', MAIN);
export const windowScaleFactor = () => pluginInvoke('window', 'scale_factor', MAIN);
export const windowInnerSize = () => pluginInvoke('window', 'inner_size', MAIN);

export interface CloseRequestedEvent {
  /** Keeps the window open; the page destroys it later when it is done. */
  preventDefault(): void;
}

/**
 * Runs `handler` when the user asks to close the window. While a handler is
 * registered the host holds the close back; unless the handler prevents it,
 * the window is destroyed after the handler. Resolves to the function that
 * stops listening.
 */
export function onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<() => void> {
  return listenHostEvent(CLOSE_REQUESTED_EVENT, () => {
    let prevented = false;
    const event = { preventDefault: () => (prevented = true) };
    void Promise.resolve(handler(event)).then(() => {
      if (!prevented) return destroyWindow();
    });
  });
}
