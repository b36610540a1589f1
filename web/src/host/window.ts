// The main window as the page's own window frame and close guard use it.
import type { ArgsParam, PluginCommands } from './commands';
import { pluginInvoke } from './invoke';
import { listenHostEvent } from './events';

export const CLOSE_REQUESTED_EVENT = 'orva://close-requested';

type WindowCommands = PluginCommands['window'];

// A command of the main window: its label goes with every call.
const call = <C extends keyof WindowCommands>(command: C, ...[args]: ArgsParam<Omit<WindowCommands[C]['args'], 'label'>>) =>
  (pluginInvoke as (plugin: 'window', command: C, args: object) => Promise<WindowCommands[C]['answer']>)('window', command, { label: 'main', ...args });

export const closeWindow = () => call('close');
export const destroyWindow = () => call('destroy');
export const minimizeWindow = () => call('minimize');
export const toggleMaximizeWindow = () => call('toggle_maximize');
export const isWindowMaximized = () => call('is_maximized');
export const setWindowDecorations = (value: boolean) => call('set_decorations', { value });
/** Starts moving the window with the pointer (call from a mousedown). */
export const startWindowDragging = () => call('start_dragging');
export const windowScaleFactor = () => call('scale_factor');
export const windowInnerSize = () => call('inner_size');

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
