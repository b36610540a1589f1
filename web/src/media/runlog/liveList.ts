// The live list: the newest 400 records of this page life, newest first.
// Views watch it; handles change their records in place.
import { reactive } from 'vue';
import type { RunLogEntry } from './types';

export const LIVE_LIMIT = 400;

export const liveRuns: RunLogEntry[] = reactive([]);

export function pushLive(rec: RunLogEntry): void {
  liveRuns.unshift(rec);
  if (liveRuns.length > LIVE_LIMIT) liveRuns.splice(LIVE_LIMIT);
}

export function removeLive(test: (rec: RunLogEntry) => boolean): string[] {
  const removed: string[] = [];
  for (let i = liveRuns.length - 1; i >= 0; i--) {
    if (test(liveRuns[i]!)) removed.push(...liveRuns.splice(i, 1).map((r) => r.id));
  }
  return removed;
}
