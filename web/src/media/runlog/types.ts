// The record of one generation attempt, as kept in memory and written to the
// day files of the run log (one JSON object per line).
import type { PlanHolder } from '@/records/workPlan';
import { trimmedText } from '@/shell/values';

export type RunKind = 'grid' | 'video' | 'asset';
export type RunTrigger = 'manual' | 'batch' | 'schedule' | 'agent';
export type RunStatus = 'running' | 'ok' | 'error' | 'stopped';
export type RunStage = 'prepare' | 'request' | 'save';

export interface RunQueryAuth {
  /** Name of the authorisation header; never its value. */
  header: string;
  scheme?: string;
}

export interface RunActualSize {
  width: number;
  height: number;
  matchesRequest: boolean;
}

export interface RunLogEntry {
  v: 1;
  id: string;
  ts: number;
  durMs: number;
  kind: RunKind;
  trigger: RunTrigger;
  batchId?: string;
  batchRound?: number;
  projectId: string;
  projectName: string;
  unit: string;
  siteId: string;
  modelName: string;
  status: RunStatus;
  stage?: RunStage;
  epIndex?: number;
  shotIndex?: number;
  shotId?: string;
  assetName?: string;
  promptHead?: string;
  promptLen?: number;
  promptFull?: string;
  params?: Record<string, unknown>;
  refs?: Record<string, unknown>;
  attempts?: number;
  remoteTaskId?: string;
  remoteQueryUrl?: string;
  remoteQueryAuth?: RunQueryAuth;
  actual?: RunActualSize;
  note?: string;
  outputKey?: string;
  error?: string;
  /**
   * Set only on a loaded record that a closed program left running and whose
   * result can still be fetched (it has a task id or query URL): such a run
   * shows as interrupted, not failed, and clearing failures keeps it. Never
   * written to a day file.
   */
  interrupted?: boolean;
}

/** The work a run belongs to: only what the record needs. */
export interface RunProject extends PlanHolder {
  id: string;
  name: string;
  productType?: string;
  episodes?: Array<{ id: string; index: number }>;
  [key: string]: unknown;
}

/** The shot a run works on: only what the record needs. */
export interface RunShot {
  id: string;
  index?: number;
  epIndex?: number;
  episodeId?: string;
  [key: string]: unknown;
}

/** The pseudo-work of the cover studio. */
export const COVERS_PROJECT = Object.freeze({ id: 'covers', name: '封面工作台' });

export const INTERRUPTED_TEXT = '上次运行中断（软件已关闭）；可点「取回结果」查询上游任务';
/** An interrupted run that left nothing to fetch its result from: it counts as failed. */
export const INTERRUPTED_LOST_TEXT = '上次运行中断（软件已关闭）';

/** Whether a record names a remote task whose result can be asked for later. */
export function hasRemoteTask(rec: Pick<RunLogEntry, 'remoteTaskId' | 'remoteQueryUrl'>): boolean {
  return trimmedText(rec.remoteTaskId) !== '' || trimmedText(rec.remoteQueryUrl) !== '';
}

/** A failed run as the dialog counts, filters and clears it (an interrupted one is not). */
export function isFailedRun(rec: Pick<RunLogEntry, 'status' | 'interrupted'>): boolean {
  return rec.status === 'error' && rec.interrupted !== true;
}
export const UNKNOWN_ERROR_TEXT = '未知错误';
