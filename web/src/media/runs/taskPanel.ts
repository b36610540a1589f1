// The task panel's rows: one per shot and kind while a generation is queued
// or running, kept per batch scope, and the panel's summary of them.
import { reactive } from 'vue';

export type TaskKind = 'image' | 'video';
export type TaskStatus = 'pending' | 'running' | 'success' | 'error';

export interface TaskRow {
  id: string;
  shotId: string;
  no: number;
  kind: TaskKind;
  status: TaskStatus;
  message: string;
}

export const PANEL_LIMIT = 20;
export const DROP_FINISHED_MS = 2500;
export const STATUS_LABELS: Record<TaskStatus, string> = { success: '成功', error: '失败', running: '生成中', pending: '排队中' };

const lists = new Map<string, TaskRow[]>();

/** The rows of a scope (reactive, created on first use). */
export function taskRows(scope: string): TaskRow[] {
  let l = lists.get(scope);
  if (!l) {
    l = reactive([]) as TaskRow[];
    lists.set(scope, l);
  }
  return l;
}

/** Adds or updates the row of a shot and kind; rows stay sorted by shot number. */
export function setTaskRow(scope: string, row: Omit<TaskRow, 'id'>): TaskRow {
  const list = taskRows(scope);
  const id = `${row.kind}:${row.shotId}`;
  const at = list.findIndex((r) => r.id === id);
  const next = { ...row, id };
  if (at >= 0) Object.assign(list[at]!, next);
  else {
    list.push(next);
    list.sort((a, b) => a.no - b.no);
  }
  return list[list.findIndex((r) => r.id === id)]!;
}

export function removeTaskRow(scope: string, id: string): void {
  const list = taskRows(scope);
  const at = list.findIndex((r) => r.id === id);
  if (at >= 0) list.splice(at, 1);
}

/** Drops finished rows (success or error). */
export function dropFinishedRows(scope: string): void {
  const list = taskRows(scope);
  for (let i = list.length - 1; i >= 0; i--) if (list[i]!.status === 'success' || list[i]!.status === 'error') list.splice(i, 1);
}

export function resetTaskRowsForTest(): void {
  lists.clear();
}

export interface PanelSection {
  title: string;
  total: number;
  finished: number;
  rows: Array<TaskRow & { label: string }>;
  /** "仅显示前 20 个任务 / 共 {n} 个" when more rows exist. */
  more: string;
  empty: string;
}

export function panelSection(rows: readonly TaskRow[], kind: TaskKind, comic: boolean): PanelSection {
  const own = rows.filter((r) => r.kind === kind).sort((a, b) => a.no - b.no);
  return {
    title: kind === 'image' ? (comic ? '画面任务' : '生图任务') : '视频任务',
    total: own.length,
    finished: own.filter((r) => r.status === 'success' || r.status === 'error').length,
    rows: own.slice(0, PANEL_LIMIT).map((r) => ({ ...r, label: STATUS_LABELS[r.status] })),
    more: own.length > PANEL_LIMIT ? `仅显示前 ${PANEL_LIMIT} 个任务 / 共 ${own.length} 个` : '',
    empty: own.length === 0 ? '暂无任务' : '',
  };
}

/** The progress bar: the batch's done/total while it runs, else finished/all rows. */
export function panelProgress(batch: { busy: boolean; done: number; total: number }, rows: readonly TaskRow[]): { done: number; total: number } {
  if (batch.busy) return { done: batch.done, total: batch.total };
  return { done: rows.filter((r) => r.status === 'success' || r.status === 'error').length, total: rows.length };
}

/** 2,500 ms after a run ends, finished rows go unless a batch of the scope is busy then. */
export function dropFinishedLater(
  scope: string,
  batchBusy: () => boolean,
  setTimer: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
): void {
  setTimer(() => {
    if (!batchBusy()) dropFinishedRows(scope);
  }, DROP_FINISHED_MS);
}
