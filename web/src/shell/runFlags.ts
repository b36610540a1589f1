// The production stop flag and its abort signal, and a helper that combines
// abort signals. Long production loops check `isStopRequested` and
// `productionSignal()` between steps and report "已停止" when stopped.

export type StopKind = 'produce' | 'chat';

const flags: Record<StopKind, boolean> = { produce: false, chat: false };
let production = new AbortController();

/** Sets a stop flag; stopping "produce" aborts the production signal, clearing it makes a fresh one. */
export function setStopFlag(value: boolean, kind: StopKind = 'produce'): void {
  flags[kind] = value;
  if (kind !== 'produce') return;
  if (value) production.abort();
  else if (production.signal.aborted) production = new AbortController();
}

export function isStopRequested(kind: StopKind = 'produce'): boolean {
  return flags[kind];
}

/** The current production abort signal. */
export function productionSignal(): AbortSignal {
  return production.signal;
}

/**
 * Combines abort signals, ignoring absent ones: none gives none, one gives
 * itself, several give a signal that aborts when any of them does.
 */
export function anySignal(...signals: Array<AbortSignal | null | undefined>): AbortSignal | undefined {
  const present = signals.filter((s): s is AbortSignal => !!s);
  if (present.length === 0) return undefined;
  if (present.length === 1) return present[0];
  const controller = new AbortController();
  const already = present.find((s) => s.aborted);
  if (already) {
    controller.abort(already.reason);
    return controller.signal;
  }
  const stop = (s: AbortSignal): void => {
    controller.abort(s.reason);
    for (const other of present) other.removeEventListener('abort', handlers.get(other)!);
  };
  const handlers = new Map(present.map((s) => [s, () => stop(s)] as const));
  for (const [s, h] of handlers) s.addEventListener('abort', h, { once: true });
  return controller.signal;
}
