// Opening and finishing run records: `beginRun` puts a record at the head of
// the live list and answers the handle through which the engine fills it in.
import { productTypeOf } from '@/records/projectRecord';
import { now } from './clock';
import { appendFinished, appendRunning } from './disk';
import { liveRuns, pushLive } from './liveList';
import { maskQueryUrl, maskRunText } from './mask';
import {
  type RunActualSize,
  type RunKind,
  type RunLogEntry,
  type RunProject,
  type RunQueryAuth,
  type RunShot,
  type RunStage,
  type RunTrigger,
  UNKNOWN_ERROR_TEXT,
} from './types';

export const PROMPT_HEAD_CHARS = 500;
export const ERROR_CHARS = 600;
export const STOPPED_MARK = '已停止';

export interface BeginRunOptions {
  kind: RunKind;
  trigger?: RunTrigger;
  project: RunProject;
  shot?: RunShot | null;
  assetName?: string;
  siteId?: string;
  modelName?: string;
  batchId?: string;
  batchRound?: number;
}

export type RunFinish = { ok: true; outputKey?: string } | { ok: false; error?: string };

export interface RunProgress {
  taskId?: string;
  queryUrl?: string;
  queryAuth?: RunQueryAuth | null;
}

export interface RunHandle {
  /** The live record (reactive). */
  readonly rec: RunLogEntry;
  stage(name: RunStage): void;
  note(text: string): void;
  /** The model once it is known (the engine resolves it after `beginRun`). */
  setModel(siteId: string, modelName: string): void;
  /** The sent prompt: its head, its length and (until success) the whole text. */
  setPrompt(text: string): void;
  setParams(params: Record<string, unknown>): void;
  setRefs(refs: Record<string, unknown>): void;
  setAttempts(n: number): void;
  setRemoteTask(taskId: string): void;
  /** Task id, query URL and query authorisation of a progress event. */
  progress(event: RunProgress): void;
  /** The real size of a stored image, judged against the request by the caller. */
  setActual(size: { width: number; height: number } | null | undefined, matchesRequest: boolean): void;
  /** Ends the run once; later calls do nothing. */
  finish(result: RunFinish): void;
}

const base36 = (): string => Math.random().toString(36).slice(2, 10).padEnd(8, '0');

export function newRunId(): string {
  return base36() + base36();
}

function episodeIndexOf(work: RunProject, shot: RunShot): number {
  const episodes = Array.isArray(work.episodes) ? work.episodes : [];
  const own = shot.episodeId ? episodes.find((e) => e.id === shot.episodeId) : episodes[0];
  const index = own?.index;
  return typeof index === 'number' && Number.isFinite(index) ? index : 1;
}

function shotNumber(shot: RunShot): number {
  const n = typeof shot.epIndex === 'number' ? shot.epIndex : shot.index;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

/** Opens a run record and puts it at the head of the live list. */
export function beginRun(o: BeginRunOptions): RunHandle {
  const rec: RunLogEntry = {
    v: 1,
    id: newRunId(),
    ts: now(),
    durMs: 0,
    kind: o.kind,
    trigger: o.trigger ?? 'manual',
    ...(o.batchId ? { batchId: o.batchId } : {}),
    ...(typeof o.batchRound === 'number' ? { batchRound: o.batchRound } : {}),
    projectId: String(o.project.id ?? ''),
    projectName: String(o.project.name ?? ''),
    unit: productTypeOf(o.project) === 'comic' ? '页' : '镜',
    siteId: o.siteId ?? '',
    modelName: o.modelName ?? '',
    status: 'running',
    stage: 'prepare',
  };
  if (o.shot) {
    rec.epIndex = episodeIndexOf(o.project, o.shot);
    const n = shotNumber(o.shot);
    if (n > 0) rec.shotIndex = n;
    rec.shotId = o.shot.id;
  }
  if (o.kind === 'asset' || o.assetName !== undefined) rec.assetName = o.assetName ?? '';
  pushLive(rec);
  // The live list holds a reactive copy; the handle works on that one.
  const live = liveHead(rec.id) ?? rec;
  return makeHandle(live);
}

const liveHead = (id: string): RunLogEntry | undefined => (liveRuns[0]?.id === id ? liveRuns[0] : undefined);

function makeHandle(rec: RunLogEntry): RunHandle {
  let done = false;
  const started = rec.ts;
  const open = (): boolean => !done;
  const known = (): void => {
    if (rec.remoteTaskId || rec.remoteQueryUrl) appendRunning(rec);
  };
  return {
    rec,
    stage(name) {
      if (open()) rec.stage = name;
    },
    note(text) {
      if (open()) rec.note = text;
    },
    setModel(siteId, modelName) {
      if (!open()) return;
      rec.siteId = siteId ?? '';
      rec.modelName = modelName ?? '';
      // Texts kept before the site was known are masked with its secrets now.
      if (rec.promptFull !== undefined) rec.promptFull = maskRunText(rec.promptFull, rec.siteId);
      if (rec.promptHead !== undefined) rec.promptHead = maskRunText(rec.promptHead, rec.siteId);
      if (rec.remoteQueryUrl !== undefined) rec.remoteQueryUrl = maskQueryUrl(rec.remoteQueryUrl, rec.siteId);
    },
    setPrompt(text) {
      if (!open()) return;
      const masked = maskRunText(String(text ?? ''), rec.siteId);
      rec.promptHead = masked.slice(0, PROMPT_HEAD_CHARS);
      rec.promptLen = String(text ?? '').length;
      rec.promptFull = masked;
    },
    setParams(params) {
      if (open()) rec.params = { ...params };
    },
    setRefs(refs) {
      if (open()) rec.refs = { ...refs };
    },
    setAttempts(n) {
      if (open()) rec.attempts = n;
    },
    setRemoteTask(taskId) {
      const id = String(taskId ?? '').trim();
      if (!open() || !id || rec.remoteTaskId === id) return;
      rec.remoteTaskId = id;
      known();
    },
    progress(event) {
      if (!open()) return;
      let changed = false;
      const id = String(event.taskId ?? '').trim();
      if (id && rec.remoteTaskId !== id) {
        rec.remoteTaskId = id;
        changed = true;
      }
      const url = String(event.queryUrl ?? '').trim();
      if (url) {
        const masked = maskQueryUrl(url, rec.siteId);
        if (rec.remoteQueryUrl !== masked) {
          rec.remoteQueryUrl = masked;
          changed = true;
        }
      }
      const auth = event.queryAuth;
      if (auth && typeof auth.header === 'string' && auth.header) {
        rec.remoteQueryAuth = { header: auth.header, ...(typeof auth.scheme === 'string' && auth.scheme ? { scheme: auth.scheme } : {}) };
      }
      if (changed) known();
    },
    setActual(size, matchesRequest) {
      try {
        if (!size || !(size.width > 0) || !(size.height > 0)) return;
        rec.actual = { width: size.width, height: size.height, matchesRequest: !!matchesRequest } satisfies RunActualSize;
      } catch {
        // A size that cannot be read is not recorded.
      }
    },
    finish(result) {
      if (done) return;
      done = true;
      rec.durMs = Math.max(0, now() - started);
      delete rec.note;
      if (result.ok) {
        rec.status = 'ok';
        if (result.outputKey) rec.outputKey = result.outputKey;
        delete rec.stage;
        delete rec.promptFull;
        delete rec.error;
      } else {
        const text = maskRunText(result.error || UNKNOWN_ERROR_TEXT, rec.siteId);
        rec.status = text.includes(STOPPED_MARK) ? 'stopped' : 'error';
        rec.error = text.slice(0, ERROR_CHARS);
      }
      void appendFinished(rec);
    },
  };
}
