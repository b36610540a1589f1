// The task poller handed to sites: calls the site's poll function until the
// task completes, fails for good or the time runs out, backing off after
// failures.
import { anySignal } from '@/shell/runFlags';
import { abortableSleep } from '@/shell/util';
import type { SiteContext } from './compileSite';

export interface PollResult {
  completed: boolean;
  error?: string;
  [key: string]: unknown;
}

const MAX_BACKOFF = 60_000;
const MIN_BACKOFF_BASE = 1_000;

function abortReason(signal: AbortSignal): unknown {
  if (signal.reason instanceof Error) return signal.reason;
  const e = new Error('The operation was aborted.');
  e.name = 'AbortError';
  return e;
}

function wait(ms: number, signal: AbortSignal | undefined): Promise<void> {
  return abortableSleep(ms, signal, () => abortReason(signal!));
}

/** The wait after the n-th consecutive failure. */
export function pollBackoff(interval: number, failures: number): number {
  return Math.min(Math.max(interval, MIN_BACKOFF_BASE) * 2 ** Math.min(failures - 1, 6), MAX_BACKOFF);
}

export function createPollTask(context: SiteContext) {
  return async function pollTask(
    poll: () => Promise<PollResult> | PollResult,
    interval = 3_000,
    timeout = 3_000_000,
    signal?: AbortSignal,
  ): Promise<PollResult> {
    if (typeof interval !== 'number' || !Number.isFinite(interval) || interval < 0) throw new Error('pollTask interval must be non-negative.');
    if (typeof timeout !== 'number' || !(timeout === Infinity || (Number.isFinite(timeout) && timeout > 0))) {
      throw new Error('pollTask timeout must be positive.');
    }
    const combined = anySignal(signal, context.signal);
    const start = Date.now();
    const timedOut: PollResult = { completed: false, error: 'timeout' };
    const throwIfAborted = (): void => {
      if (combined?.aborted) throw abortReason(combined);
    };
    let failures = 0;
    for (;;) {
      throwIfAborted();
      if (Date.now() - start >= timeout) return timedOut;
      let result: PollResult;
      try {
        result = await poll();
      } catch (e) {
        const err = e as { name?: string; message?: string; pollTerminal?: boolean } | null;
        if (err?.name === 'AbortError') throw e;
        throwIfAborted();
        if (err?.pollTerminal === true) return { completed: false, error: err.message || 'poll error' };
        failures++;
        const what = (typeof err?.message === 'string' && err.message) || '网络异常';
        try {
          context.onProgress?.({ phase: 'poll', message: `轮询失败（${what.slice(0, 160)}），继续等待结果` });
        } catch {
          // A failing progress callback does not stop the poll.
        }
        const remaining = timeout - (Date.now() - start);
        if (remaining <= 0) return timedOut;
        await wait(Math.max(1, Math.min(pollBackoff(interval, failures), remaining)), combined);
        continue;
      }
      throwIfAborted();
      if (result?.completed === true || result?.error) return result;
      failures = 0;
      const remaining = timeout - (Date.now() - start);
      if (remaining <= 0) return timedOut;
      await wait(Math.min(interval, remaining), combined);
    }
  };
}
