// Shows a failure as a toast and, in the host, appends it to `errors.log` in
// the works root's ".logs" folder. The log keeps the raw message (not
// humanised) with secrets masked.
import { invoke, isDesktopHost } from '@/host';
import { logsRoot } from './workPaths';
import { maskSecrets } from './maskSecrets';
import { showToast } from './toasts';

export const ERROR_LOG_FILE = 'errors.log';

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  if (typeof message === 'string' && message !== '') return message;
  try {
    return String(error);
  } catch {
    return '';
  }
}

/** One line of errors.log: "[<ISO time>] <what>: <message>\n". */
export function errorLogLine(what: string, message: string, now = new Date()): string {
  return `[${now.toISOString()}] ${what}: ${message}\n`;
}

/**
 * Reports a failure of the operation `what` (a short Chinese name such as
 * "项目落盘"). Never throws; the returned promise settles when the log line
 * has been written or given up.
 */
export function reportError(what: string, error: unknown): Promise<void> {
  let message = '';
  try {
    message = maskSecrets(messageOf(error));
    showToast(`${what}失败：${message}`, 'err');
  } catch {
    // Reporting must never become a second failure.
  }
  if (!isDesktopHost()) return Promise.resolve();
  const line = errorLogLine(what, message);
  return logsRoot()
    .then((root) => invoke('fs_append', { root, rel: ERROR_LOG_FILE, content: line }))
    .then(
      () => {},
      () => {},
    );
}
