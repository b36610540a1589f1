// Shared scaffolding of the agent's project tools: the context they run over,
// argument preparation, the no-work answers, the narration refusal and the
// guarded save that puts the work back when the store refuses it.
import { errorText } from '@/host';
import { recoverableResult, type ToolResult } from '@/pipeline/failures';
import { isComicRecord, productTypeOf, type Asset, type ProjectRecord } from '@/records/projectRecord';
import { planOf } from '@/records/workPlan';

/** The whole-text template contract of the work's video-prompt employee. */
export interface BundleContract {
  delimiters: { outputStart: string; outputEnd: string; recordDelimiter: string; fieldDelimiter: string };
  mapping: { fields: string[] };
  delivery?: string;
}

export interface EmployeeStageContext {
  stage: string;
  delivery: string;
}

/** What the project tools need of the page; tests bind it to the real store. */
export interface ProjectToolContext {
  getProject(): ProjectRecord | null | undefined;
  /** The session's work refreshed from disk; throws a workspace-required error when none is open. */
  ensureProject(title?: string): Promise<ProjectRecord>;
  /** False when the store refused the save. */
  persist(options?: { allowStructuralLoss?: boolean }): Promise<boolean>;
  getPersistError?(): string | null | undefined;
  deleteBlob?(projectId: string, key: string): Promise<void>;
  getEpisodeId?(): string | null | undefined;
  ensureEpisode?(args: { index: number; title?: string }): Promise<string | null> | string | null;
  onAfterWrite?(record: ProjectRecord, change: { episodeIds: string[]; assets: boolean }): void;
  getPipelineMeta?(): { assetSource?: string; stage?: string } | null | undefined;
  getPipelineMode?(): string | null | undefined;
  getLatestUserMessage?(): string | null | undefined;
  getEmployeeStageContext?(): EmployeeStageContext | null | undefined;
  getDelivery?(): string | null | undefined;
  /** Loads the employee's delivery when none is known yet. */
  loadDelivery?(): Promise<string | null | undefined>;
  /** The contract the session holds, if one was loaded. */
  getBundleContract?(): BundleContract | null | undefined;
  /** Loads (and keeps) the contract of the work's video-prompt employee; undefined or a throw when it cannot. */
  loadBundleContract?(): Promise<BundleContract | null | undefined>;
}

/** The held contract, else a freshly loaded one; the error text when loading failed. */
export async function bundleContractOf(ctx: ProjectToolContext): Promise<{ contract?: BundleContract; error?: string }> {
  const held = ctx.getBundleContract?.();
  if (held) return { contract: held };
  if (!ctx.loadBundleContract) return { error: '当前会话无法读取员工的整份模板' };
  try {
    const loaded = await ctx.loadBundleContract();
    return loaded ? { contract: loaded } : { error: '员工的整份模板不存在或无法解析' };
  } catch (e) {
    return { error: errorText(e) };
  }
}

/** The known delivery of the employee, loading it when needed. */
export async function deliveryOf(ctx: ProjectToolContext): Promise<string | undefined> {
  const known = ctx.getDelivery?.();
  if (known) return known;
  try {
    return (await ctx.loadDelivery?.()) || undefined;
  } catch {
    return undefined;
  }
}

export const NO_PROJECT_TEXT = '当前没有打开的项目';

export const PERSIST_REFUSED_TEXT =
  '项目保存被拒绝（原因见上一条保存错误提示）。当前内存对象可能不是磁盘最新版本；请重新打开项目确认最新分集/分镜都在后重试。本次修改未落盘。';

/** The workspace-required answer of a tool that needs an open work. */
export function noProjectResult(action: string): ToolResult {
  return recoverableResult(
    `暂时不能${action}：当前还没有打开项目。这不是故障；可以先打开或新建作品，再继续这一步。`,
    'workspace_required',
    'project_not_selected',
    '先打开或新建作品，再重试',
  );
}

export const isNarrationRecord = (record: ProjectRecord): boolean => planOf(record)?.sourceKind === 'narration';

/** The refusal of shot-structure tools on a narration work; null when the work is not one. */
export function narrationRefusal(record: ProjectRecord, tool: string): ToolResult | null {
  if (!isNarrationRecord(record)) return null;
  return recoverableResult(
    `当前项目是解说模式：镜头与时间窗由字幕时间轴锁定，${tool} 不适用，项目数据未修改。请改用 write_narration_shots 写入各镜提示词。`,
    'validation_blocked',
    'narration_requires_dedicated_tool',
    '改用 write_narration_shots',
  );
}

/** Parses an argument that arrived as JSON text; other values pass through. */
export function parseJsonArg(name: string, value: unknown): unknown {
  if (typeof value !== 'string') return value;
  if (!value.trim()) throw new Error(`${name} 为空：请传结构化 JSON 对象`);
  try {
    return JSON.parse(value) as unknown;
  } catch {
    throw new Error(`${name} 不是合法 JSON：请传独立字段，不要把对象拼进说明文字`);
  }
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** A list argument that may arrive as JSON text or wrapped in {key: [...]}. */
export function listArg(name: 'shots' | 'assets', value: unknown, mustBe: string): unknown[] {
  let v = parseJsonArg(name, value);
  if (isPlainObject(v) && Array.isArray(v[name])) v = v[name];
  if (!Array.isArray(v)) throw new Error(mustBe);
  return v;
}

const SNAPSHOT_KEYS = ['assets', 'shots', 'episodes', 'voiceProfiles', 'currentEpisodeId', 'updatedAt', 'storyPlan'] as const;

/** A deep copy of the parts of a work the tools change. */
export function snapshotOf(record: ProjectRecord): Record<string, unknown> {
  const copy: Record<string, unknown> = {};
  // Records are JSON on disk, so a JSON copy is exact; it also reads through reactive proxies.
  for (const k of SNAPSHOT_KEYS) copy[k] = record[k] === undefined ? undefined : (JSON.parse(JSON.stringify(record[k])) as unknown);
  return copy;
}

/** Puts a snapshot back into the same record object (the views share it). */
export function restoreSnapshot(record: ProjectRecord, snap: Record<string, unknown>): void {
  for (const k of SNAPSHOT_KEYS) {
    if (snap[k] === undefined) delete record[k];
    else (record as Record<string, unknown>)[k] = snap[k];
  }
}

/**
 * Saves through the store. A refused save or an error puts the snapshot back,
 * so the open work never keeps a change that did not reach the disk, and
 * throws the store's message (or `refusedText`).
 */
export async function persistOrRestore(
  ctx: ProjectToolContext,
  record: ProjectRecord,
  snap: Record<string, unknown>,
  options: { allowStructuralLoss?: boolean; refusedText?: string } = {},
): Promise<void> {
  let ok = false;
  let error: unknown = null;
  try {
    ok = await ctx.persist(options.allowStructuralLoss ? { allowStructuralLoss: true } : undefined);
  } catch (e) {
    error = e;
  }
  if (ok) return;
  restoreSnapshot(record, snap);
  if (options.refusedText) throw new Error(options.refusedText);
  if (error) throw error instanceof Error ? error : new Error(String(error));
  throw new Error(ctx.getPersistError?.() || PERSIST_REFUSED_TEXT);
}

export const lineOf = (record: ProjectRecord): string => (isComicRecord(record) ? 'comic' : productTypeOf(record));

export function afterWrite(ctx: ProjectToolContext, record: ProjectRecord, episodeIds: string[], assets: boolean): void {
  ctx.onAfterWrite?.(record, { episodeIds: [...new Set(episodeIds.filter(Boolean))], assets });
}

export type { Asset };
