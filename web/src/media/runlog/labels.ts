// What the run-log dialog shows of a record: labels, times, durations,
// parameters, the channel's display name, the search, today's summary and
// the request copy. Pure: the sites, workflows and work come in as values.
import type { PlanHolder } from '@/records/workPlan';
import { type RunLogEntry, isFailedRun } from './types';
import { zeroPad } from '@/shell/text/digits';


export const KIND_FILTERS = [
  ['all', '全部'],
  ['grid', '生图'],
  ['video', '视频'],
  ['asset', '资产图'],
] as const;
export const STATUS_FILTERS = [
  ['all', '全部'],
  ['running', '运行中'],
  ['ok', '成功'],
  ['error', '失败'],
  ['stopped', '停止'],
] as const;
export type KindFilter = (typeof KIND_FILTERS)[number][0];
export type StatusFilter = (typeof STATUS_FILTERS)[number][0];

export const SHOWN_LIMIT = 300;

export function kindLabel(rec: Pick<RunLogEntry, 'kind' | 'unit'>): string {
  if (rec.kind === 'grid') return rec.unit === '页' ? '画面' : '生图';
  return rec.kind === 'video' ? '视频' : '资产图';
}

/** The row's state: its status, or "interrupted" for a run a closed program cut off whose result can be fetched. */
export function shownStatus(rec: Pick<RunLogEntry, 'status' | 'interrupted'>): string {
  return rec.status === 'error' && rec.interrupted === true ? 'interrupted' : rec.status;
}

export function statusLabel(rec: Pick<RunLogEntry, 'status' | 'note' | 'interrupted'>): string {
  if (rec.status === 'running') return rec.note || '运行中';
  if (shownStatus(rec) === 'interrupted') return '已中断';
  return rec.status === 'ok' ? '成功' : rec.status === 'stopped' ? '已停止' : '失败';
}

/** Whether a record passes the status filter; "失败" leaves interrupted runs out. */
export function matchesStatus(rec: Pick<RunLogEntry, 'status' | 'interrupted'>, filter: StatusFilter): boolean {
  if (filter === 'all') return true;
  return filter === 'error' ? isFailedRun(rec) : rec.status === filter;
}

export function triggerLabel(trigger: string | undefined): string {
  return trigger === 'schedule' ? '定时' : trigger === 'batch' ? '批量' : trigger === 'agent' ? 'Mirel助手' : '手动';
}

export function stageLabel(stage: string | undefined): string {
  return stage === 'request' ? '站点请求' : stage === 'save' ? '产物落盘' : stage === 'prepare' ? '组素材/校验' : '';
}

interface ShotLookup extends PlanHolder {
  id?: string;
  productType?: unknown;
  shots?: Array<{ id: string; epIndex?: unknown; index?: unknown }>;
}

/** "第{E}集-{n}镜" ("第{E}话" and "页" for comics); the number comes from the open work when the shot is there. */
export function shotLabel(rec: RunLogEntry, work?: ShotLookup | null): string {
  const comic = rec.unit === '页';
  let n = rec.shotIndex;
  if (work && work.id === rec.projectId && rec.shotId) {
    const shot = work.shots?.find((s) => s.id === rec.shotId);
    const own = shot ? (typeof shot.epIndex === 'number' ? shot.epIndex : shot.index) : undefined;
    if (typeof own === 'number' && own > 0) n = own;
  }
  return `第${rec.epIndex ?? 1}${comic ? '话' : '集'}-${n ?? '?'}${rec.unit || '镜'}`;
}

export function targetLabel(rec: RunLogEntry, work?: ShotLookup | null): string {
  if (rec.kind === 'asset') return rec.assetName || '资产';
  return rec.shotId || rec.shotIndex ? shotLabel(rec, work) : rec.assetName || '';
}

function localMidnight(nowMs: number): number {
  const d = new Date(nowMs);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function timeLabel(ts: number, nowMs: number): string {
  const d = new Date(ts);
  const clock = `${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}:${zeroPad(d.getSeconds())}`;
  return ts >= localMidnight(nowMs) ? clock : `${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())} ${clock}`;
}

export function durationText(ms: number): string {
  const v = Math.max(0, Math.floor(ms || 0));
  if (v < 1000) return `${v}ms`;
  if (v < 60_000) return `${Math.floor(v / 1000)}s`;
  return `${Math.floor(v / 60_000)}分${Math.floor((v % 60_000) / 1000)}秒`;
}

export function paramsText(params: Record<string, unknown> | undefined): string {
  if (!params) return '';
  const parts: string[] = [];
  if (params.size) parts.push(String(params.size));
  if (params.aspectRatio) parts.push(String(params.aspectRatio));
  if (params.duration !== undefined && params.duration !== '') parts.push(`${String(params.duration)}s`);
  if (params.resolution) parts.push(String(params.resolution));
  if (typeof params.audio === 'boolean') parts.push(params.audio ? '带音频' : '无音频');
  return parts.join(' / ');
}

export function shortTaskId(id: string | undefined): string {
  const t = id ?? '';
  return t.length > 20 ? `${t.slice(0, 8)}…${t.slice(-6)}` : t;
}

export interface SiteInfo {
  id: string;
  vendor: { name: string; models: Array<{ name: string; modelName: string }> };
}
export interface WorkflowInfo {
  id: string;
  name: string;
  builtin?: boolean;
}

const COMFY = '_comfyui';
const stripPer = (name: string): string => name.replace(/@per_(count|second)$/i, '');

/** "{vendor} / {model}" of a record's channel, with the ComfyUI and unknown cases. */
export function modelDisplayName(rec: Pick<RunLogEntry, 'siteId' | 'modelName'>, sites: readonly SiteInfo[], workflows: readonly WorkflowInfo[]): string {
  const siteId = rec.siteId || '';
  const model = rec.modelName || '';
  if (!siteId && !model) return '未知站点';
  if (siteId === COMFY) {
    if (!model) return 'ComfyUI';
    const id = model === 'u07-omni-ref' ? 'u17-omni-ref' : model;
    const w = workflows.find((x) => x.id === id) ?? workflows.find((x) => x.id === model);
    return w ? `${w.builtin ? '云卡' : '本机'}-${w.name}` : `${COMFY} / ${model}`;
  }
  const site = sites.find((s) => s.id === siteId) ?? sites.find((s) => s.id.toLowerCase() === siteId.toLowerCase());
  if (!site) return `${siteId} / ${model}`;
  const models = site.vendor.models;
  const found =
    models.find((m) => m.modelName === model) ?? models.find((m) => stripPer(m.modelName).toLowerCase() === stripPer(model).toLowerCase());
  return `${site.vendor.name} / ${found?.name || model}`;
}

function refNames(refs: Record<string, unknown> | undefined): string[] {
  const out: string[] = [];
  for (const v of Object.values(refs ?? {})) {
    if (Array.isArray(v)) for (const x of v) if (typeof x === 'string') out.push(x);
  }
  return out;
}

/** Whether a record matches the search text (any case). */
export function matchesSearch(rec: RunLogEntry, query: string, shotText: string, channel: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const fields = [
    shotText,
    rec.assetName,
    rec.error,
    rec.modelName,
    rec.siteId,
    channel,
    rec.projectName,
    rec.promptHead,
    rec.remoteTaskId,
    rec.remoteQueryUrl,
    ...refNames(rec.refs),
  ];
  return fields.some((f) => typeof f === 'string' && f.toLowerCase().includes(q));
}

/** Today's counts of the scope, or the empty-day text. */
export function todaySummary(records: readonly RunLogEntry[], nowMs: number): string {
  const since = localMidnight(nowMs);
  const today = records.filter((r) => r.ts >= since);
  if (today.length === 0) return '今天还没有生成任务';
  const count = (s: string): number => today.filter((r) => r.status === s).length;
  const ok = count('ok');
  const err = today.filter(isFailedRun).length;
  const rate = ok + err > 0 ? `${Math.round((ok / (ok + err)) * 100)}%` : '—';
  const okRuns = today.filter((r) => r.status === 'ok');
  const avg = okRuns.length ? durationText(okRuns.reduce((a, r) => a + r.durMs, 0) / okRuns.length) : '—';
  return `今日：运行中 ${count('running')} · 成功 ${ok} · 失败 ${err} · 停止 ${count('stopped')} · 成功率 ${rate} · 成功平均耗时 ${avg}`;
}

export interface AuditEntry {
  time?: string;
  target?: string;
  [key: string]: unknown;
}

const AUDIT_WINDOW_MS = 120_000;
const AUDIT_MAX = 12;

/** The request copy of a record and whether the full prompt was there. */
export function requestCopy(rec: RunLogEntry, audit: readonly AuditEntry[]): { text: string; full: boolean } {
  const { promptFull, ...record } = rec;
  const netAudit = audit
    .filter((e) => {
      const at = Date.parse(String(e.time ?? ''));
      const target = String(e.target ?? '');
      return Number.isFinite(at) && Math.abs(at - rec.ts) <= AUDIT_WINDOW_MS && (target.includes('/v1/videos') || target.includes('presign'));
    })
    .slice(0, AUDIT_MAX);
  const body = {
    requestBody: {
      taskId: rec.remoteTaskId,
      project: rec.projectName,
      shot: rec.shotId,
      kind: rec.kind,
      siteId: rec.siteId,
      modelName: rec.modelName,
      params: rec.params,
      prompt: promptFull || rec.promptHead,
      promptLen: rec.promptLen,
      refs: rec.refs,
      outputKey: rec.outputKey,
      error: rec.error,
    },
    record,
    netAudit,
  };
  return { text: JSON.stringify(body, null, 2), full: !!promptFull };
}

/** An output's absolute path as copied: the host's own separator ("/" here, "\\" on Windows). */
export function copyPathText(abs: string, separator: string): string {
  return separator === '\\' ? abs.replace(/\//g, '\\') : abs;
}
