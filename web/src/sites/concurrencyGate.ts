// Per-key limits on concurrent work (video generations per site and model).
// Waiters are served in arrival order; a waiter can be cancelled through its
// signal without ever starting. A gate lives only while something runs or waits.

interface Waiter {
  signal?: AbortSignal;
  resolve: (release: () => void) => void;
  reject: (reason: unknown) => void;
  onAbort?: () => void;
}

interface Gate {
  active: number;
  limit: number;
  queue: Waiter[];
}

const gates = new Map<string, Gate>();

/** The abort reason, or an error named "AbortError" when the reason is no error. */
export function abortReason(signal: AbortSignal): unknown {
  if (signal.reason instanceof Error) return signal.reason;
  const e = new Error('The operation was aborted.');
  e.name = 'AbortError';
  return e;
}

function dropIfIdle(key: string, gate: Gate): void {
  if (gate.active === 0 && gate.queue.length === 0 && gates.get(key) === gate) gates.delete(key);
}

function serve(key: string, gate: Gate): void {
  while (gate.active < gate.limit && gate.queue.length) {
    const waiter = gate.queue.shift()!;
    if (waiter.onAbort) waiter.signal?.removeEventListener('abort', waiter.onAbort);
    if (waiter.signal?.aborted) {
      waiter.reject(abortReason(waiter.signal));
      continue;
    }
    gate.active += 1;
    let released = false;
    waiter.resolve(() => {
      if (released) return;
      released = true;
      gate.active -= 1;
      serve(key, gate);
      dropIfIdle(key, gate);
    });
  }
  dropIfIdle(key, gate);
}

/** Waits for a slot under `limit` for `key`; answers the one-shot release action. */
export function acquireSlot(key: string, limit: number, signal?: AbortSignal): Promise<() => void> {
  if (signal?.aborted) return Promise.reject(abortReason(signal));
  let gate = gates.get(key);
  if (!gate) {
    gate = { active: 0, limit, queue: [] };
    gates.set(key, gate);
  } else gate.limit = Math.min(gate.limit, limit);
  const g = gate;
  return new Promise((resolve, reject) => {
    const waiter: Waiter = { signal, resolve, reject };
    if (signal) {
      waiter.onAbort = () => {
        const at = g.queue.indexOf(waiter);
        if (at < 0) return;
        g.queue.splice(at, 1);
        reject(abortReason(signal));
        dropIfIdle(key, g);
      };
      signal.addEventListener('abort', waiter.onAbort, { once: true });
    }
    g.queue.push(waiter);
    serve(key, g);
  });
}

/** Runs `task` within the gate; the slot is released also when the task fails. */
export async function withSlot<T>(key: string, limit: number, signal: AbortSignal | undefined, task: () => Promise<T>): Promise<T> {
  const release = await acquireSlot(key, limit, signal);
  try {
    return await task();
  } finally {
    release();
  }
}

/** Keys of the gates that exist now (for tests and diagnostics). */
export function openGateKeys(): string[] {
  return [...gates.keys()];
}
