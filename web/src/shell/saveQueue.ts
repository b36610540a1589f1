// Serialises asynchronous writes per key and lets callers wait until the
// writes of one key, or of all keys, have settled, within a time limit.
//
// Within a key tasks run strictly in enqueue order; a failed task never stops
// the later ones. A failure reaches the task's own caller and, once, the first
// waiter that sees it. A wait that times out cancels nothing: the writes go
// on, and their outcome is remembered for the next wait.

export const SAVE_WAIT_MS = 8000;
export const FLUSH_ALL_WAIT_MS = 15000;

export function saveTimeoutText(key: string): string {
  return `落盘等待超时（${key}）`;
}
export const FLUSH_TIMEOUT_TEXT = '批量落盘等待超时';

const TIMED_OUT = Symbol('timed out');

/** Resolves with the promise's settling, or with TIMED_OUT at the deadline. */
function untilDeadline<T>(p: Promise<T>, deadline: number): Promise<T | typeof TIMED_OUT> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<typeof TIMED_OUT>((resolve) => {
    timer = setTimeout(() => resolve(TIMED_OUT), Math.max(0, deadline - Date.now()));
  });
  return Promise.race([p, limit]).finally(() => clearTimeout(timer));
}

export function createSaveQueue() {
  /** Key → the last queued task, extended so that it never fails. */
  const tails = new Map<string, Promise<void>>();
  /** Key → the error of its latest task, until a later one succeeds or a waiter consumes it. */
  const lastErrors = new Map<string, unknown>();

  function takeError(key: string): { failed: true; error: unknown } | { failed: false } {
    if (!lastErrors.has(key)) return { failed: false };
    const error = lastErrors.get(key);
    lastErrors.delete(key);
    return { failed: true, error };
  }

  function enqueueSave<T>(key: string, task: () => Promise<T>): Promise<T> {
    return enqueue(key, task, true);
  }

  /**
   * Runs a task in the key's order (after the writes queued before it, before
   * those queued after it) without counting as one of the key's saves: its
   * outcome reaches only its caller, and a save's recorded failure survives it.
   */
  function enqueueInOrder<T>(key: string, task: () => Promise<T>): Promise<T> {
    return enqueue(key, task, false);
  }

  function enqueue<T>(key: string, task: () => Promise<T>, reported: boolean): Promise<T> {
    const previous = tails.get(key) ?? Promise.resolve();
    const result = previous.then(task);
    const tail = result.then(
      () => {
        if (reported) lastErrors.delete(key);
      },
      (error: unknown) => {
        if (reported) lastErrors.set(key, error);
      },
    );
    tails.set(key, tail);
    void tail.then(() => {
      if (tails.get(key) === tail) tails.delete(key);
    });
    return result;
  }

  async function waitSaved(key: string, timeoutMs = SAVE_WAIT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    const settle = (): void => {
      const e = takeError(key);
      if (e.failed) throw e.error;
    };
    for (;;) {
      const tail = tails.get(key);
      if (!tail) return settle();
      if (Date.now() >= deadline) throw new Error(saveTimeoutText(key));
      if ((await untilDeadline(tail, deadline)) === TIMED_OUT) throw new Error(saveTimeoutText(key));
      // Let the tail's own bookkeeping (removing the key) run first.
      await Promise.resolve();
      if (!tails.has(key)) return settle();
      if (Date.now() >= deadline) throw new Error(saveTimeoutText(key));
    }
  }

  async function waitAllSaved(timeoutMs = FLUSH_ALL_WAIT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      // Keys with queued work in first-queued order, then keys holding only an error.
      const keys = [...tails.keys(), ...[...lastErrors.keys()].filter((k) => !tails.has(k))];
      if (keys.length === 0) return;
      if (Date.now() >= deadline) throw new Error(FLUSH_TIMEOUT_TEXT);
      const all = Promise.allSettled(keys.map((k) => waitSaved(k, Math.max(0, deadline - Date.now()))));
      const outcome = await untilDeadline(all, deadline);
      if (outcome === TIMED_OUT) throw new Error(FLUSH_TIMEOUT_TEXT);
      const failure = outcome.find(
        (r): r is PromiseRejectedResult => r.status === 'rejected' && !isTimeout(r.reason),
      );
      if (failure) throw failure.reason;
      if (Date.now() >= deadline || outcome.some((r) => r.status === 'rejected')) throw new Error(FLUSH_TIMEOUT_TEXT);
    }
  }

  function isTimeout(reason: unknown): boolean {
    return reason instanceof Error && reason.message.startsWith('落盘等待超时（');
  }

  /** Whether the key has queued work (for the close guard's status line). */
  function isBusy(key?: string): boolean {
    return key === undefined ? tails.size > 0 : tails.has(key);
  }

  return { enqueueSave, enqueueInOrder, waitSaved, waitAllSaved, isBusy };
}

export type SaveQueue = ReturnType<typeof createSaveQueue>;

/** The queue key of one work's record saves and folder moves. */
export function workSaveKey(id: string): string {
  return `proj:${id}`;
}

/** The page's one save queue. */
export const saveQueue: SaveQueue = createSaveQueue();
