// The framework's small desktop parts: file dialogs, clipboard text, process
// exit and restart, and the program's identity.
import type { DialogFilter, OpenDialogOptions } from './commands';
import { currentTransport, pluginInvoke } from './invoke';

/** The picked path, the picked paths (multiple), or null when cancelled. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return pluginInvoke('dialog', 'open', { options });
}

/** The path to save to, or null when cancelled. */
export function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) {
  return pluginInvoke('dialog', 'save', { options });
}

export const readClipboardText = () => pluginInvoke('clipboard-manager', 'read_text');
export const writeClipboardText = (text: string) => pluginInvoke('clipboard-manager', 'write_text', { text });

/**
 * Lets the web view's own clipboard interface read once, right now: call it
 * in the click that reads, just before `navigator.clipboard.read()`. The
 * host refuses every other read. Answers false where there is no window
 * bridge (a plain browser asks its user itself) or the host refused.
 */
export function allowClipboardRead(): boolean {
  const t = currentTransport();
  if (!t?.invokeSync) return false;
  try {
    t.invokeSync('plugin:paste|allow_read', {});
    return true;
  } catch {
    return false;
  }
}

export const exitProcess = (code = 0) => pluginInvoke('process', 'exit', { code });
export const relaunchProcess = () => pluginInvoke('process', 'restart');

export const appName = () => pluginInvoke('app', 'name');
export const appVersion = () => pluginInvoke('app', 'version');
export const appIdentifier = () => pluginInvoke('app', 'identifier');
