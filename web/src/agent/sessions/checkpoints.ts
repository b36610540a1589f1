// When a session's state is saved: at once when the loop asks for an
// immediate checkpoint, otherwise 2 s after the last request for that
// session, so a streaming turn is not written for every token.
export const CHECKPOINT_DELAY_MS = 2000;

export interface CheckpointScheduler {
  /** Asks for a checkpoint of the session; `immediate` saves now and drops a waiting one. */
  request(sessionId: string, immediate?: boolean): void;
  /** Saves every session that waits (closing, switching away). */
  flushAll(): void;
  /** Forgets a waiting checkpoint (the session was deleted). */
  cancel(sessionId: string): void;
  /** Sessions with a checkpoint waiting. */
  waiting(): string[];
}

export function createCheckpointScheduler(save: (sessionId: string) => void, delayMs: number = CHECKPOINT_DELAY_MS): CheckpointScheduler {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const run = (id: string): void => {
    try {
      save(id);
    } catch (e) {
      console.error('[sessions] 会话检查点保存失败：', e);
    }
  };
  function cancel(id: string): void {
    const t = timers.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.delete(id);
  }
  return {
    request(id, immediate = false) {
      cancel(id);
      if (immediate) return run(id);
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          run(id);
        }, delayMs),
      );
    },
    flushAll() {
      for (const id of [...timers.keys()]) {
        cancel(id);
        run(id);
      }
    },
    cancel,
    waiting: () => [...timers.keys()],
  };
}
