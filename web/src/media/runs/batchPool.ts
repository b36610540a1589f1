// The batch pool of the workspace: runs items with a concurrency limit and a
// start pacing, one batch per scope (work line, work and episode) at a time,
// with a reactive state per scope that every view of the scope shares.
import { reactive } from 'vue';
import { isStopRequested, setStopFlag } from '@/shell/runFlags';
import { sleep } from '@/shell/util';

export interface BatchPacing {
  baseMs: number;
  jitterMs: number;
  maxMs: number;
}

export const IMAGE_PACING: BatchPacing = { baseMs: 120, jitterMs: 450, maxMs: 2200 };
export const VIDEO_PACING: BatchPacing = { baseMs: 400, jitterMs: 400, maxMs: 4000 };

export interface BatchHooks<T> {
  /** "run" (the default), "skip", or anything else to defer the item. */
  decideStart?(item: T): string;
  onSkip?(item: T): void;
}

export interface BatchState {
  busy: boolean;
  total: number;
  done: number;
  stopRequested: boolean;
}

export interface BatchClock {
  now(): number;
  sleep(ms: number): Promise<void>;
  random(): number;
  /** Yields one animation frame. */
  frame(): Promise<void>;
}

const realClock: BatchClock = {
  now: () => Date.now(),
  sleep,
  random: () => Math.random(),
  frame: () => new Promise((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => r()) : setTimeout(r, 16))),
};
let clock: BatchClock = realClock;

/** Replaces the pool's clock (tests); null restores the real one. */
export function setBatchClock(next: Partial<BatchClock> | null): void {
  clock = next ? { ...realClock, ...next } : realClock;
}

export const BUSY_TEXT = '有批量任务进行中';
const CONCURRENCY_TEXT = 'batch concurrency must be a positive integer';

const states = new Map<string, BatchState>();

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** "workspace:{line}:{projectId}:{episodeId}"; the comic-drama line, "none" and "default" stand in for empty parts. */
export function batchScopeKey(o: { productType?: unknown; projectId?: unknown; episodeId?: unknown }): string {
  return `workspace:${trimmed(o.productType) || 'palvo'}:${trimmed(o.projectId) || 'none'}:${trimmed(o.episodeId) || 'default'}`;
}

/** The reactive state of a scope, created on first use. */
export function batchState(key: string): BatchState {
  let s = states.get(key);
  if (!s) {
    s = reactive({ busy: false, total: 0, done: 0, stopRequested: false });
    states.set(key, s);
  }
  return s;
}

/** Whether any scope runs a batch. */
export function anyBatchBusy(): boolean {
  for (const s of states.values()) if (s.busy) return true;
  return false;
}

export function resetBatchStatesForTest(): void {
  states.clear();
  clock = realClock;
}

/**
 * Runs `worker` over `items`; answers the number of items counted as done,
 * or -1 when the scope already runs a batch.
 */
export async function runBatch<T>(
  items: readonly T[],
  worker: (item: T) => Promise<unknown>,
  concurrency = 1,
  isStopped: () => boolean = isStopRequested,
  key = 'default',
  pacing?: BatchPacing | null,
  hooks: BatchHooks<T> = {},
): Promise<number> {
  if (!Number.isInteger(concurrency) || concurrency <= 0) throw new Error(CONCURRENCY_TEXT);
  const state = batchState(key);
  if (state.busy) return -1;
  if (items.length === 0) return 0;
  state.busy = true;
  if (isStopped === isStopRequested) setStopFlag(false);
  state.total = items.length;
  state.done = 0;
  let stopSeen = false;
  const stopped = (): boolean => {
    if (isStopped()) stopSeen = true;
    return stopSeen;
  };
  const count = (): void => {
    if (!stopSeen) state.done += 1;
  };
  const began = clock.now();
  const waiting = [...items];
  const running = new Set<Promise<void>>();
  let started = 0;
  try {
    await clock.frame();
    while ((waiting.length > 0 || running.size > 0) && !stopped()) {
      while (running.size < concurrency && waiting.length > 0) {
        let pick = -1;
        for (let i = 0; i < waiting.length; i++) {
          const answer = hooks.decideStart ? hooks.decideStart(waiting[i]!) : 'run';
          if (answer === 'run') {
            pick = i;
            break;
          }
          if (answer === 'skip') {
            const [skipped] = waiting.splice(i, 1);
            i -= 1;
            hooks.onSkip?.(skipped!);
            count();
          }
        }
        if (pick < 0) break;
        const [item] = waiting.splice(pick, 1);
        const k = started++;
        const task = (async () => {
          if (k > 0 && pacing) {
            const wanted = Math.min(pacing.maxMs, pacing.baseMs * k + clock.random() * pacing.jitterMs);
            const delay = wanted - (clock.now() - began);
            if (delay > 0) await clock.sleep(delay);
            if (stopped()) return;
          }
          try {
            await worker(item!);
          } catch {
            // A worker reports its own failure; the pool goes on.
          }
          count();
        })();
        const tracked = task.finally(() => running.delete(tracked));
        running.add(tracked);
        if (running.size % 4 === 0) await clock.frame();
      }
      if (running.size > 0) {
        await Promise.race(running);
      } else if (waiting.length > 0) {
        // Every waiting item was deferred with nothing running: report them as skipped.
        for (const item of waiting.splice(0)) {
          hooks.onSkip?.(item);
          count();
        }
      }
    }
    await Promise.all(running);
  } finally {
    state.busy = false;
  }
  return state.done;
}
