// The workspace's generation runs: the current shot's image or video made
// once or several times, stopping it, and the image and video batches of the
// current episode with their queue marks, saves, task rows and toasts.
import { planOf } from '@/records/workPlan';
import { isStopRequested, setStopFlag } from '@/shell/runFlags';
import { type Shot, type ProjectRecord, isComicRecord, shotNumberOf, shotsOfEpisode } from '@/records/projectRecord';
import { liveRuns } from '@/media/runlog';
import {
  COMIC_NO_VIDEO_TEXT,
  type GenerationCallbacks,
  type ImageOverrides,
  clampConcurrency,
  generateShotGrid,
  generateShotVideo,
  loadImageCapability,
  scopeOf,
} from '@/media/engine';
import { siteState } from '@/media/engine/capability';
import { engineEnv } from '@/media/engine/env';
import { BUSY_TEXT, IMAGE_PACING, VIDEO_PACING, anyBatchBusy, batchScopeKey, batchState, runBatch } from './batchPool';
import { type TaskKind, dropFinishedLater, removeTaskRow, setTaskRow } from './taskPanel';

export type Toast = (text: string, kind?: 'info' | 'success' | 'warning' | 'error') => void;

export interface RunContext {
  project: ProjectRecord;
  episodeId?: string;
  /** Saves the work; false when the save failed. */
  save(): Promise<boolean>;
  toast: Toast;
  /** Re-attaches the videos the run log knows to the work. */
  reconcileVideos?(): Promise<void>;
  callbacks?: GenerationCallbacks;
}

export const SAVE_FAILED_STOP_TEXT = '生成完成但项目保存失败，已停止后续派发，请检查磁盘后重试';
export const QUEUE_SAVE_FAILED_TEXT = '批量任务保存失败，未提交生成请求';
export const MERGED_TEXT = '正在生成的任务已并入列表，无需重复提交';
export const STOP_BATCH_TEXT = '已停止继续派发，已提交的任务会在后台完成';
export const STOP_SHOT_TEXT = '已停止当前生成';
export const NO_ITEMS_TEXT = '没有符合条件的分镜';

export function scopeKeyOf(ctx: Pick<RunContext, 'project' | 'episodeId'>): string {
  const p = ctx.project;
  return batchScopeKey({ productType: p.productType ?? planOf(p)?.productType, projectId: p.id, episodeId: ctx.episodeId });
}

/** "批数" of a kind from local storage: 1 to 4, anything else 1. */
export function generateCountOf(kind: TaskKind): number {
  const raw = Number(globalThis.localStorage?.getItem(kind === 'image' ? 'ws.imageGenerateCount' : 'ws.videoGenerateCount'));
  return Number.isInteger(raw) && raw >= 1 && raw <= 4 ? raw : 1;
}

const controllers = new Map<string, AbortController>();
const inProgress = new Set<string>();

/** Stops the current shot's run of a kind (unless a batch of the scope runs). */
export function stopShot(ctx: RunContext, shot: Shot, kind: TaskKind): boolean {
  if (batchState(scopeKeyOf(ctx)).busy) return false;
  const c = controllers.get(`${kind}:${shot.id}`);
  if (!c) return false;
  c.abort();
  ctx.toast(STOP_SHOT_TEXT, 'info');
  return true;
}

/** Stops dispatching the batch of the scope; running requests finish in the background. */
export function stopBatch(ctx: RunContext): void {
  batchState(scopeKeyOf(ctx)).stopRequested = true;
  ctx.toast(STOP_BATCH_TEXT, 'info');
}

function gridScope(): Promise<{ ratio?: string; size?: string; concurrency: number }> {
  return siteState().then((s) => {
    const g = scopeOf(s?.config, 'grid');
    return { ratio: g.aspectRatio, size: g.size, concurrency: clampConcurrency(g.concurrency, 6) };
  });
}

async function videoConcurrency(): Promise<number> {
  return clampConcurrency(scopeOf((await siteState())?.config, 'video').concurrency, 5);
}

const unitOf = (p: ProjectRecord): string => (isComicRecord(p) ? '画面' : '分镜图');

function startRun(ctx: RunContext, shot: Shot, kind: TaskKind): AbortController | null {
  const id = `${kind}:${shot.id}`;
  if (inProgress.has(id)) return null;
  if (!anyBatchBusy() && isStopRequested()) setStopFlag(false);
  inProgress.add(id);
  const c = new AbortController();
  controllers.set(id, c);
  setTaskRow(scopeKeyOf(ctx), { shotId: shot.id, no: shotNumberOf(shot), kind, status: 'running', message: '提交中' });
  return c;
}

function endRun(ctx: RunContext, shot: Shot, kind: TaskKind): void {
  inProgress.delete(`${kind}:${shot.id}`);
  controllers.delete(`${kind}:${shot.id}`);
  const key = scopeKeyOf(ctx);
  dropFinishedLater(key, () => batchState(key).busy);
}

/** The current shot's image, `count` times (one request with generateNum for the Dreamina site). */
export async function generateShotImages(ctx: RunContext, shot: Shot, count = generateCountOf('image'), overrides: ImageOverrides = {}): Promise<number> {
  const controller = startRun(ctx, shot, 'image');
  if (!controller) return 0;
  const key = scopeKeyOf(ctx);
  const label = unitOf(ctx.project);
  const row = (status: 'success' | 'error', message: string) => setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind: 'image', status, message });
  let ok = 0;
  let error = '';
  try {
    const scope = await gridScope();
    const base: ImageOverrides = { ...(scope.ratio ? { ratio: scope.ratio } : {}), ...(scope.size ? { imageSize: scope.size } : {}), ...overrides };
    const cap = await loadImageCapability().catch(() => null);
    if (cap?.siteId === 'dreamina' && count > 1) {
      const r = await generateShotGrid(shot, ctx.project, ctx.callbacks, { ...base, generateNum: count }, { signal: controller.signal });
      await ctx.save();
      if (r.ok) {
        row('success', `成功（一次任务 ${Math.max(1, r.imageCount)} 张）`);
        ctx.toast(`${label}已生成`, 'success');
        return 1;
      }
      row('error', r.error);
      ctx.toast(`生成失败：${r.error}`, 'error');
      return 0;
    }
    for (let i = 0; i < count; i++) {
      const r = await generateShotGrid(shot, ctx.project, ctx.callbacks, base, { signal: controller.signal, ...(i > 0 ? { allowPendingStart: true } : {}) });
      await ctx.save();
      if (!r.ok) {
        error = r.error;
        row('error', r.error);
        break;
      }
      ok++;
      row('success', '成功');
    }
  } finally {
    endRun(ctx, shot, 'image');
  }
  toastCount(ctx, label, ok, count, error);
  return ok;
}

function toastCount(ctx: RunContext, label: string, ok: number, count: number, error: string): void {
  if (count <= 1) ctx.toast(ok ? `${label}已生成` : `生成失败：${error}`, ok ? 'success' : 'error');
  else if (ok === count) ctx.toast(`${label}已生成 ${ok} 个`, 'success');
  else ctx.toast(`${label}已生成 ${ok}/${count} 个，失败：${error}`, ok ? 'warning' : 'error');
}

/** The current shot's video, `count` times in a row. */
export async function generateShotVideos(ctx: RunContext, shot: Shot, count = generateCountOf('video')): Promise<number> {
  const controller = startRun(ctx, shot, 'video');
  if (!controller) return 0;
  const key = scopeKeyOf(ctx);
  let ok = 0;
  let error = '';
  try {
    for (let i = 0; i < count; i++) {
      const r = await generateShotVideo(shot, ctx.project, ctx.callbacks, { signal: controller.signal, ...(i > 0 ? { allowPendingStart: true } : {}) });
      await ctx.save();
      if (!r.ok) {
        error = r.error;
        setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind: 'video', status: 'error', message: r.error });
        break;
      }
      ok++;
      setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind: 'video', status: 'success', message: '成功' });
    }
    await ctx.reconcileVideos?.();
  } finally {
    endRun(ctx, shot, 'video');
  }
  toastCount(ctx, '视频', ok, count, error);
  return ok;
}

// ---- batches -------------------------------------------------------------------

export type BatchMode = 'unfinished' | 'range' | 'all';

const has = (v: unknown): boolean => typeof v === 'string' && v.trim() !== '';

/** The shots of the current episode a batch of a kind and mode takes. */
export function batchShots(ctx: Pick<RunContext, 'project' | 'episodeId'>, kind: TaskKind, mode: BatchMode, range?: [number, number]): Shot[] {
  const shots = shotsOfEpisode(ctx.project.shots, ctx.project.episodes, ctx.episodeId);
  let list: Shot[];
  if (kind === 'image') {
    list = mode === 'unfinished' ? shots.filter((s) => has(s.gridPrompt) && !has(s.gridKey)) : shots.filter((s) => has(s.gridPrompt) || has(s.content) || has(s.scriptContent));
  } else {
    list = mode === 'unfinished' ? shots.filter((s) => has(s.content) && !has(s.videoKey) && !has(s.videoUrl)) : shots.filter((s) => has(s.content));
  }
  if (mode === 'range' && range) {
    const n = shots.length;
    let [a, b] = range.map((x) => Math.min(n, Math.max(1, Math.trunc(x)))) as [number, number];
    if (a > b) [a, b] = [b, a];
    list = list.filter((s) => {
      const no = shots.indexOf(s) + 1;
      return no >= a && no <= b;
    });
  }
  return list;
}

export function batchSummary(ctx: Pick<RunContext, 'project'>, kind: TaskKind, count: number, concurrency: number): string {
  const scope = isComicRecord(ctx.project) ? '当前话' : '当前分集';
  return `${scope}将执行 ${count} 个任务，并发 ${concurrency} 个。${kind === 'video' ? '视频按当前模式生成。' : ''}`;
}

const runningInLog = (shot: Shot, kind: TaskKind): boolean =>
  liveRuns.some((r) => r.status === 'running' && r.shotId === shot.id && r.kind === (kind === 'image' ? 'grid' : 'video'));

const statusField = (kind: TaskKind): 'gridStatus' | 'status' => (kind === 'image' ? 'gridStatus' : 'status');
const errField = (kind: TaskKind): 'gridErr' | 'err' => (kind === 'image' ? 'gridErr' : 'err');

/** Runs an image or video batch over `shots`; answers the number dispatched, or -1 when the scope is busy. */
export async function runShotBatch(ctx: RunContext, kind: TaskKind, shots: Shot[]): Promise<number> {
  const key = scopeKeyOf(ctx);
  const state = batchState(key);
  if (kind === 'video' && isComicRecord(ctx.project)) {
    ctx.toast(COMIC_NO_VIDEO_TEXT, 'warning');
    return 0;
  }
  if (state.busy) {
    ctx.toast(BUSY_TEXT, 'warning');
    return -1;
  }
  if (shots.length === 0) {
    ctx.toast(NO_ITEMS_TEXT, 'info');
    return 0;
  }
  const field = statusField(kind);
  const fresh: Shot[] = [];
  for (const s of shots) {
    const busy = s[field] === 'pending' || runningInLog(s, kind);
    setTaskRow(key, { shotId: s.id, no: shotNumberOf(s), kind, status: busy ? 'running' : 'pending', message: busy ? '后台生成中' : '排队中' });
    if (busy) continue;
    s[field] = 'pending';
    s[errField(kind)] = '';
    fresh.push(s);
  }
  const undo = (list: Shot[]): void => {
    for (const s of list) {
      if (s[field] === 'pending') s[field] = 'idle';
      removeTaskRow(key, `${kind}:${s.id}`);
    }
  };
  if (!(await ctx.save())) {
    undo(fresh);
    await ctx.save();
    ctx.toast(QUEUE_SAVE_FAILED_TEXT, 'error');
    return 0;
  }
  if (fresh.length === 0) {
    ctx.toast(MERGED_TEXT, 'info');
    return 0;
  }
  state.stopRequested = false;
  if (isStopRequested()) setStopFlag(false);
  const batchId = `batch-${engineEnv().now().toString(36)}`;
  const grid = kind === 'image' ? await gridScope() : null;
  const concurrency = grid ? grid.concurrency : await videoConcurrency();
  const dispatched = await runBatch(
    fresh,
    async (shot) => {
      setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind, status: 'running', message: kind === 'image' ? '提交中' : '提交请求' });
      const options = { allowPendingStart: true, source: 'batch' as const, batchId, batchRound: 0 };
      const r =
        kind === 'image'
          ? await generateShotGrid(shot, ctx.project, ctx.callbacks, { ...(grid?.ratio ? { ratio: grid.ratio } : {}), ...(grid?.size ? { imageSize: grid.size } : {}) }, options)
          : await generateShotVideo(shot, ctx.project, ctx.callbacks, options);
      // A refusal before the engine started (no channel, stopped) leaves the queue mark: undo it.
      if (!r.ok && shot[field] === 'pending') shot[field] = 'idle';
      setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind, status: r.ok ? 'success' : 'error', message: r.ok ? '成功' : r.error || '失败' });
      if (!(await ctx.save())) {
        setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind, status: 'error', message: SAVE_FAILED_STOP_TEXT });
        state.stopRequested = true;
      }
    },
    concurrency,
    () => state.stopRequested,
    key,
    kind === 'image' ? IMAGE_PACING : VIDEO_PACING,
  );
  if (kind === 'video') await ctx.reconcileVideos?.();
  if (state.stopRequested) {
    undo(fresh.filter((s) => s[field] === 'pending'));
    await ctx.save();
  }
  if (dispatched < 0) ctx.toast(BUSY_TEXT, 'warning');
  else ctx.toast(kind === 'image' ? `${unitOf(ctx.project)}已派发 ${dispatched}/${fresh.length}` : `视频已派发 ${dispatched}/${fresh.length}`, 'info');
  return dispatched;
}

