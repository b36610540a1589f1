// Scheduled video batches: the schedule record kept in the configuration's
// `scheduledVideoBatches` and its normaliser, applied whenever the
// configuration is read or saved.
import { distinctTexts, isFiniteNumber as finite, isObject, trimmedText as trimmed } from './values';

export type ScheduleStatus = 'running' | 'done' | 'failed' | 'missed' | 'stopped' | 'skipped';

export interface ScheduledBatch {
  id: string;
  /** When to run, milliseconds since the Unix epoch. */
  runAt: number;
  projectId: string;
  projectName: string;
  /** Unique, never empty. */
  episodeIds: string[];
  /** "todo": only shots without video; "all": every shot. */
  scope: 'all' | 'todo';
  enabled: boolean;
  createdAt: number;
  lastStatus?: ScheduleStatus;
  lastRunAt?: number;
  lastMessage?: string;
}

const STATUSES: readonly string[] = ['running', 'done', 'failed', 'missed', 'stopped', 'skipped'];
const MESSAGE_MAX = 500;

/** The valid schedules of a stored list, the first of each id; a non-list gives an empty list. */
export function normalizeScheduledBatches(value: unknown): ScheduledBatch[] {
  const out: ScheduledBatch[] = [];
  if (!Array.isArray(value)) return out;
  const ids = new Set<string>();
  for (const r of value) {
    if (!isObject(r)) continue;
    const id = trimmed(r.id);
    const projectId = trimmed(r.projectId);
    if (!id || !projectId || !finite(r.runAt) || ids.has(id)) continue;
    const episodeIds = distinctTexts(r.episodeIds);
    if (episodeIds.length === 0) continue;
    ids.add(id);
    const runAt = Math.round(r.runAt);
    const batch: ScheduledBatch = {
      id,
      runAt,
      projectId,
      projectName: typeof r.projectName === 'string' ? r.projectName : '',
      episodeIds,
      scope: r.scope === 'all' ? 'all' : 'todo',
      enabled: r.enabled === true,
      createdAt: finite(r.createdAt) ? Math.round(r.createdAt) : runAt,
    };
    if (typeof r.lastStatus === 'string' && STATUSES.includes(r.lastStatus)) {
      batch.lastStatus = r.lastStatus as ScheduleStatus;
    }
    if (finite(r.lastRunAt)) batch.lastRunAt = Math.round(r.lastRunAt);
    const message = trimmed(r.lastMessage);
    if (message) batch.lastMessage = [...message].slice(0, MESSAGE_MAX).join('');
    out.push(batch);
  }
  return out;
}
