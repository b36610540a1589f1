// The run log on disk: appends on one queue, the 90-day cleanup, loading the
// day files back, and clearing failed or all records. Nothing is written
// outside the desktop host; every write failure is swallowed (a generation
// must never fail because of its log).
import { errorText, invoke, isDesktopHost, joinHostPath } from '@/host';
import { isObject } from '@/shell/values';
import { logsRoot } from '@/shell/workPaths';
import { now } from './clock';
import { LOG_FILE_NAME, RUNS_FOLDER, dayFileName, isExpiredDayFile } from './dayFiles';
import { liveRuns, removeLive } from './liveList';
import { maskQueryUrl, maskRunText } from './mask';
import { INTERRUPTED_LOST_TEXT, INTERRUPTED_TEXT, type RunLogEntry, hasRemoteTask, isFailedRun } from './types';

export const LOAD_LIMIT = 800;
const RUNNING_BATCH_MS = 80;
const READ_AHEAD = 6;

let queue: Promise<unknown> = Promise.resolve();
let cleanedUp = false;
const runningWritten = new Set<string>();
let runningPending: RunLogEntry[] = [];
let runningTimer: ReturnType<typeof setTimeout> | null = null;

/** Runs a step after everything queued before it; a failed step does not stop the next. */
function enqueue<T>(step: () => Promise<T>): Promise<T> {
  const next = queue.then(step, step);
  queue = next.catch(() => undefined);
  return next;
}

/** Resolves when every queued write and clearing has run. */
export function flushRunLog(): Promise<void> {
  if (runningTimer) {
    clearTimeout(runningTimer);
    runningTimer = null;
    writeRunningBatch();
  }
  return queue.then(() => undefined);
}

async function runsRoot(): Promise<string> {
  return logsRoot();
}

async function listLogFiles(root: string): Promise<string[]> {
  let entries: Array<{ name: string; is_dir?: boolean }>;
  try {
    entries = await invoke('fs_list_dir', { root, rel: RUNS_FOLDER });
  } catch {
    return [];
  }
  return entries
    .filter((e) => !e.is_dir && LOG_FILE_NAME.test(e.name))
    .map((e) => e.name)
    .sort()
    .reverse();
}

/** The line of a record on disk: a running record leaves its full prompt out. */
function lineOf(rec: RunLogEntry): string {
  const copy: Record<string, unknown> = { ...rec };
  delete copy.interrupted;
  if (rec.status === 'running') delete copy.promptFull;
  // Masked again with the final site: the model may have been set after a text.
  for (const k of ['promptFull', 'error', 'promptHead'] as const) {
    if (typeof copy[k] === 'string') copy[k] = maskRunText(copy[k], rec.siteId);
  }
  if (typeof copy.remoteQueryUrl === 'string') copy.remoteQueryUrl = maskQueryUrl(copy.remoteQueryUrl, rec.siteId);
  return JSON.stringify(copy) + '\n';
}

async function cleanupOnce(root: string): Promise<void> {
  if (cleanedUp) return;
  cleanedUp = true;
  const at = now();
  for (const name of await listLogFiles(root)) {
    if (!isExpiredDayFile(name, at)) continue;
    try {
      await invoke('fs_delete', { root, rel: `${RUNS_FOLDER}/${name}` });
    } catch {
      // An old file that cannot go stays until the next page life.
    }
  }
}

/** Appends lines to their start day's files; the first success runs the cleanup. */
function appendLines(recs: RunLogEntry[]): Promise<void> {
  if (!isDesktopHost() || recs.length === 0) return Promise.resolve();
  const byFile = new Map<string, string>();
  for (const rec of recs) {
    const file = dayFileName(rec.ts);
    byFile.set(file, (byFile.get(file) ?? '') + lineOf(rec));
  }
  return enqueue(async () => {
    let root: string;
    try {
      root = await runsRoot();
    } catch {
      return;
    }
    let wrote = false;
    for (const [file, content] of byFile) {
      try {
        await invoke('fs_append', { root, rel: `${RUNS_FOLDER}/${file}`, content });
        wrote = true;
      } catch {
        // Swallowed: the log never fails a run.
      }
    }
    if (wrote) await cleanupOnce(root);
  });
}

/** Appends a finished record. */
export function appendFinished(rec: RunLogEntry): Promise<void> {
  // A running line still waiting to be written is superseded by this one.
  runningPending = runningPending.filter((r) => r.id !== rec.id);
  return appendLines([{ ...rec }]);
}

function writeRunningBatch(): void {
  const batch = runningPending;
  runningPending = [];
  void appendLines(batch);
}

/**
 * Writes a running record once its remote task id or query URL is known, so
 * that a closed program leaves a line to fetch the result from. Writes are
 * gathered for 80 ms; each id / task / URL combination is written once.
 */
export function appendRunning(rec: RunLogEntry): void {
  if (!isDesktopHost()) return;
  const mark = `${rec.id}\u0000${rec.remoteTaskId ?? ''}\u0000${rec.remoteQueryUrl ?? ''}`;
  if (runningWritten.has(mark)) return;
  runningWritten.add(mark);
  runningPending.push({ ...rec });
  runningTimer ??= setTimeout(() => {
    runningTimer = null;
    writeRunningBatch();
  }, RUNNING_BATCH_MS);
}

function isRecord(v: unknown): v is RunLogEntry {
  return (
    isObject(v) && typeof v.id === 'string' && typeof v.ts === 'number' && typeof v.kind === 'string' && typeof v.status === 'string'
  );
}

function parseLine(line: string): RunLogEntry | null {
  try {
    const v: unknown = JSON.parse(line);
    return isRecord(v) ? v : null;
  } catch {
    return null;
  }
}

/**
 * A record a closed program left running: interrupted while its result can
 * still be fetched, else failed.
 */
function interruptedView(rec: RunLogEntry): RunLogEntry {
  if (hasRemoteTask(rec)) return { ...rec, status: 'error', interrupted: true, error: rec.error || INTERRUPTED_TEXT };
  return { ...rec, status: 'error', error: rec.error || INTERRUPTED_LOST_TEXT };
}

/**
 * The ids of one day file's records that show as failed: the last finished
 * line of an id wins, as loading merges them; a record still running on disk
 * that runs in no live handle and names no remote task failed with its program.
 */
function failedIdsOf(recs: readonly RunLogEntry[], runningNow: ReadonlySet<string>): Set<string> {
  const last = new Map<string, RunLogEntry>();
  for (const rec of recs) {
    const seen = last.get(rec.id);
    if (!seen || rec.status !== 'running' || seen.status === 'running') last.set(rec.id, rec);
  }
  const failed = new Set<string>();
  for (const [id, rec] of last) {
    if (rec.status === 'error' || (rec.status === 'running' && !runningNow.has(id) && !hasRemoteTask(rec))) failed.add(id);
  }
  return failed;
}

/** The records of the log, newest first: the day files merged with the live list. */
export async function loadRunLog(limit = LOAD_LIMIT): Promise<RunLogEntry[]> {
  const byId = new Map<string, RunLogEntry>();
  if (isDesktopHost()) {
    let root = '';
    try {
      root = await runsRoot();
    } catch {
      root = '';
    }
    const files = root ? await listLogFiles(root) : [];
    // A few files are read ahead: the host answers them while earlier ones are parsed.
    const reads: Array<Promise<string | null>> = [];
    const readAt = (i: number): Promise<string | null> =>
      (reads[i] ??= invoke('fs_read_text', { root, rel: `${RUNS_FOLDER}/${files[i]}` }).catch(() => null));
    for (let f = 0; f < files.length; f++) {
      if (byId.size >= limit) break;
      for (let ahead = f; ahead < Math.min(files.length, f + READ_AHEAD); ahead++) void readAt(ahead);
      const text = await readAt(f);
      if (text === null) continue;
      const lines = text.split('\n');
      for (let i = lines.length - 1; i >= 0; i--) {
        const line = lines[i]!.trim();
        if (!line) continue;
        const rec = parseLine(line);
        if (!rec) continue;
        const seen = byId.get(rec.id);
        if (!seen || (seen.status === 'running' && rec.status !== 'running')) byId.set(rec.id, rec);
      }
    }
  }
  const liveById = new Map(liveRuns.map((r) => [r.id, r]));
  for (const [id, rec] of byId) {
    const live = liveById.get(id);
    if (live) byId.set(id, live);
    else if (rec.status === 'running') byId.set(id, interruptedView(rec));
  }
  for (const live of liveRuns) if (!byId.has(live.id)) byId.set(live.id, live);
  return [...byId.values()].sort((a, b) => b.ts - a.ts).slice(0, limit);
}

const failureList = (failures: string[]): string => failures.join('；');

export interface ClearFailedResult {
  ok: boolean;
  removed: number;
  error?: string;
}

/**
 * Drops every failed record, as the dialog shows them, from the live list and
 * the day files: all lines of its id go, so no earlier running line brings it
 * back as interrupted. Interrupted runs that can still be fetched, and
 * unparseable lines, stay.
 */
export function clearFailedRuns(): Promise<ClearFailedResult> {
  return enqueue(async () => {
    const runningNow = new Set(liveRuns.filter((r) => r.status === 'running').map((r) => r.id));
    const removed = new Set<string>(removeLive(isFailedRun));
    if (!isDesktopHost()) return { ok: true, removed: removed.size };
    const failures: string[] = [];
    let root: string;
    try {
      root = await runsRoot();
    } catch (e) {
      return { ok: false, removed: removed.size, error: `失败记录清理未完成：${errorText(e)}` };
    }
    for (const name of await listLogFiles(root)) {
      const rel = `${RUNS_FOLDER}/${name}`;
      try {
        const lines = (await invoke('fs_read_text', { root, rel })).split('\n').filter((l) => l.trim() !== '');
        const recs = lines.map((l) => parseLine(l.trim()));
        const failed = failedIdsOf(
          recs.filter((r): r is RunLogEntry => r !== null),
          runningNow,
        );
        const kept: string[] = [];
        lines.forEach((line, i) => {
          const rec = recs[i];
          // An error line superseded by a later success goes too, uncounted.
          if (rec && (failed.has(rec.id) || rec.status === 'error')) {
            if (failed.has(rec.id)) removed.add(rec.id);
          } else kept.push(line);
        });
        if (kept.length === lines.length) continue;
        if (kept.length === 0) await invoke('fs_delete', { root, rel });
        else await invoke('fs_write_text_atomic', { root, rel, content: kept.join('\n') + '\n' });
      } catch (e) {
        failures.push(`${name}：${errorText(e)}`);
      }
    }
    if (failures.length) return { ok: false, removed: removed.size, error: `失败记录清理未完成：${failureList(failures)}` };
    return { ok: true, removed: removed.size };
  });
}

/** Deletes every day file; only when all went is the live list emptied. */
export function clearAllRuns(): Promise<{ ok: boolean; error?: string }> {
  return enqueue(async () => {
    if (isDesktopHost()) {
      const failures: string[] = [];
      let root: string;
      try {
        root = await runsRoot();
      } catch (e) {
        return { ok: false, error: `日志文件删除失败：${errorText(e)}` };
      }
      for (const name of await listLogFiles(root)) {
        try {
          await invoke('fs_delete', { root, rel: `${RUNS_FOLDER}/${name}` });
        } catch (e) {
          failures.push(`${name}：${errorText(e)}`);
        }
      }
      if (failures.length) return { ok: false, error: `日志文件删除失败：${failureList(failures)}` };
    }
    liveRuns.splice(0);
    return { ok: true };
  });
}

/** Makes sure the `runs` folder exists and opens it; false outside the host or on failure. */
export async function openRunsFolder(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  try {
    const root = await runsRoot();
    await invoke('fs_ensure_dir', { root, rel: RUNS_FOLDER });
    await invoke('open_path', { path: joinHostPath(root, RUNS_FOLDER) });
    return true;
  } catch {
    return false;
  }
}

/** Forgets the queue, the cleanup mark and the written running lines (tests, page reload). */
export function resetRunLogDiskForTest(): void {
  queue = Promise.resolve();
  cleanedUp = false;
  runningWritten.clear();
  runningPending = [];
  if (runningTimer) clearTimeout(runningTimer);
  runningTimer = null;
}
