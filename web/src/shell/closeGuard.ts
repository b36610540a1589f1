// The close guard: a close request of the main window (title bar, the views'
// "关闭" buttons, Alt+F4) asks first, then saves the agent's sessions and every
// pending write, and only then destroys the window. A failed or hung save
// keeps the window open and the next request starts over.
import { destroyWindow, isDesktopHost, onCloseRequested, type CloseRequestedEvent } from '@/host';
import { agentAccess, chatSessionCheckpoint, registeredSessionWritesFlush } from './agentAccess';
import { confirmDialog } from './dialogs/dialogSlot';
import { saveQueue } from './saveQueue';
import { showToast } from './toasts';
import { sleep } from './util';

export const CLOSE_CONFIRM_TEXT = '确定退出Tovessa？正在进行的出图、出片会中断。';
export const CLOSE_SAVE_LIMIT_MS = 15000;
export const CLOSE_TIMEOUT_TEXT = '关闭前保存超时';
export const CLOSE_FAILED_TOAST = '关闭前保存失败或超时，窗口已保留，请稍后重试';
export const CLOSE_GUARD_FAILED_TOAST = '无法启用关闭前保存保护，请保存工作后再退出';

export interface CloseGuardDeps {
  listen(handler: (event: CloseRequestedEvent) => void): Promise<() => void>;
  confirm(message: string): Promise<boolean>;
  /** The agent's session checkpoint and the wait for its session writes. */
  checkpointSessions(): Promise<void>;
  flushSessionWrites(): Promise<void>;
  waitAllSaved(): Promise<void>;
  destroy(): Promise<unknown>;
  toast(message: string, type: string): void;
  /** Resolves after `ms` (the clock of the save limit). */
  delay(ms: number): Promise<void>;
}

type Phase = 'idle' | 'asking' | 'closing';

export function defaultCloseGuardDeps(): CloseGuardDeps {
  return {
    listen: (handler) => onCloseRequested(handler),
    confirm: (message) =>
      confirmDialog(message, { title: '退出软件', confirmText: '退出', cancelText: '取消', danger: true }),
    // The chat store checkpoints its live sessions; the sessions store then
    // waits for their writes. Either resolves at once while it is not installed.
    checkpointSessions: async () => {
      const checkpoint = chatSessionCheckpoint();
      if (checkpoint) return checkpoint();
      const agent = agentAccess() as { checkpointAllRuntimeSessions?: () => unknown } | null;
      await agent?.checkpointAllRuntimeSessions?.();
    },
    flushSessionWrites: async () => {
      const flush = registeredSessionWritesFlush();
      if (flush) return flush();
      const agent = agentAccess() as { flushSessionWrites?: () => unknown } | null;
      await agent?.flushSessionWrites?.();
    },
    waitAllSaved: () => saveQueue.waitAllSaved(),
    destroy: () => destroyWindow(),
    toast: (message, type) => void showToast(message, type),
    delay: sleep,
  };
}

/** Builds a guard over `deps`; `install` registers it once and answers the function that removes it. */
export function createCloseGuard(deps: CloseGuardDeps) {
  let phase: Phase = 'idle';
  let installing: Promise<void> | null = null;
  let stop: (() => void) | null = null;

  async function saveWithinLimit(): Promise<void> {
    const limit = deps.delay(CLOSE_SAVE_LIMIT_MS).then(() => {
      throw new Error(CLOSE_TIMEOUT_TEXT);
    });
    // Once the writes win, the limit's later failure is nobody's concern.
    limit.catch(() => {});
    // The checkpoint counts against the limit too: a hung one must not keep the window open for good.
    const saves = (async () => {
      await deps.checkpointSessions();
      await Promise.all([deps.flushSessionWrites(), deps.waitAllSaved()]);
    })();
    await Promise.race([saves, limit]);
  }

  async function onRequest(event: CloseRequestedEvent): Promise<void> {
    event.preventDefault();
    if (phase !== 'idle') return;
    phase = 'asking';
    let confirmed = false;
    try {
      confirmed = await deps.confirm(CLOSE_CONFIRM_TEXT);
    } catch {
      confirmed = false;
    }
    if (!confirmed) {
      phase = 'idle';
      return;
    }
    phase = 'closing';
    try {
      await saveWithinLimit();
      await deps.destroy();
    } catch (err) {
      phase = 'idle';
      console.error('[closeGuard] 关闭前保存失败:', err);
      deps.toast(CLOSE_FAILED_TOAST, 'err');
    }
  }

  async function install(): Promise<void> {
    if (stop || installing) return;
    installing = deps
      .listen((event) => void onRequest(event))
      .then((unlisten) => {
        stop = unlisten;
      })
      .catch((err) => {
        console.error('[closeGuard] 注册关闭事件失败:', err);
        deps.toast(CLOSE_GUARD_FAILED_TOAST, 'err');
      })
      .finally(() => {
        installing = null;
      });
    await installing;
  }

  function uninstall(): void {
    stop?.();
    stop = null;
  }

  return { install, uninstall, phase: () => phase };
}

let pageGuard: ReturnType<typeof createCloseGuard> | null = null;

/** Installs the page's close guard (host only, at most once). */
export async function installCloseGuard(): Promise<void> {
  if (!isDesktopHost()) return;
  pageGuard ??= createCloseGuard(defaultCloseGuardDeps());
  await pageGuard.install();
}

/** Removes the page's close guard (the root component is destroyed). */
export function uninstallCloseGuard(): void {
  pageGuard?.uninstall();
}
