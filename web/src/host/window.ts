// The main window as the page's own window frame and close guard use it.
import { pluginInvoke } from './invoke';
import { listenHostEvent } from './events';

export const CLOSE_REQUESTED_EVENT = 'orva://close-requested';

const call = <T = void>(command: string, args: Record<string, unknown> = {}) =>
  pluginInvoke<T>('window', command, { label: 'main', ...args });

export const closeWindow = () => call('close');
export const destroyWindow = () => call('destroy');
export const minimizeWindow = () => call('minimize');
export const toggleMaximizeWindow = () => call('toggle_maximize');
export const isWindowMaximized = () => call<boolean>('is_maximized');
export const setWindowDecorations = (value: boolean) => call('set_decorations', { value });
/** Starts moving the window with the pointer (call from a mousedown). */
export const startWindowDragging = () => call('start_dragging');
export const windowScaleFactor = () => call<number>('scale_factor');
export const windowInnerSize = () => call<{ width: number; height: number }>('inner_size');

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
