// The run log on disk: appends on one queue, the 90-day cleanup, loading the
// day files back, and clearing failed or all records. Nothing is written
// outside the desktop host; every write failure is swallowed (a generation
// must never fail because of its log).
import { invoke, isDesktopHost, joinHostPath } from '@/host';
import { isObject } from '@/shell/values';
import { logsRoot } from '@/works/workPaths';
import { now } from './clock';
import { LOG_FILE_NAME, RUNS_FOLDER, dayFileName, isExpiredDayFile } from './dayFiles';
import { liveRuns, removeLive } from './liveList';
import { INTERRUPTED_TEXT, type RunLogEntry } from './types';

export const LOAD_LIMIT = 800;
const RUNNING_BATCH_MS = 80;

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
    entries = await invoke<Array<{ name: string; is_dir?: boolean }>>('fs_list_dir', { root, rel: RUNS_FOLDER });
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
  if (rec.status === 'running') delete copy.promptFull;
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
    for (const name of files) {
      if (byId.size >= limit) break;
      let text: string;
      try {
        text = await invoke<string>('fs_read_text', { root, rel: `${RUNS_FOLDER}/${name}` });
      } catch {
        continue;
      }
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
    else if (rec.status === 'running') byId.set(id, { ...rec, status: 'error', error: rec.error || INTERRUPTED_TEXT });
  }
  for (const live of liveRuns) if (!byId.has(live.id)) byId.set(live.id, live);
  return [...byId.values()].sort((a, b) => b.ts - a.ts).slice(0, limit);
}

const failureList = (failures: string[]): string => failures.join('；');
const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export interface ClearFailedResult {
  ok: boolean;
  removed: number;
  error?: string;
}

/** Drops every "error" record from the live list and the day files (unparseable lines stay). */
export function clearFailedRuns(): Promise<ClearFailedResult> {
  return enqueue(async () => {
    const removed = new Set<string>(removeLive((r) => r.status === 'error'));
    if (!isDesktopHost()) return { ok: true, removed: removed.size };
    const failures: string[] = [];
    let root: string;
    try {
      root = await runsRoot();
    } catch (e) {
      return { ok: false, removed: removed.size, error: `失败记录清理未完成：${messageOf(e)}` };
    }
    for (const name of await listLogFiles(root)) {
      const rel = `${RUNS_FOLDER}/${name}`;
      try {
        const lines = (await invoke<string>('fs_read_text', { root, rel })).split('\n').filter((l) => l.trim() !== '');
        const kept: string[] = [];
        for (const line of lines) {
          const rec = parseLine(line.trim());
          if (rec && rec.status === 'error') removed.add(rec.id);
          else kept.push(line);
        }
        if (kept.length === lines.length) continue;
        if (kept.length === 0) await invoke('fs_delete', { root, rel });
        else await invoke('fs_write_text_atomic', { root, rel, content: kept.join('\n') + '\n' });
      } catch (e) {
        failures.push(`${name}：${messageOf(e)}`);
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
        return { ok: false, error: `日志文件删除失败：${messageOf(e)}` };
      }
      for (const name of await listLogFiles(root)) {
        try {
          await invoke('fs_delete', { root, rel: `${RUNS_FOLDER}/${name}` });
        } catch (e) {
          failures.push(`${name}：${messageOf(e)}`);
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
