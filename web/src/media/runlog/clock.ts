// The run log's clock, replaceable by tests (day files, durations, cleanup).
let clock: () => number = () => Date.now();

export const now = (): number => clock();

/** Replaces the clock; null restores the real one. */
export function setRunLogClock(next: (() => number) | null): void {
  clock = next ?? (() => Date.now());
}
