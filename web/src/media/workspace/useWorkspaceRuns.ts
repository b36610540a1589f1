// The workspace's generation actions over the runs module: the current
// shot's image, video, compose and upscale, stopping, and the batches of the
// episode (images, videos, composing, upscaling) with their dialog's counts.
import { errorText } from '@/host';
import { computed, reactive, type ComputedRef } from 'vue';
import { showToast } from '@/shell/toasts';
import { isStopRequested, setStopFlag } from '@/shell/runFlags';
import { bumpMediaVersion } from '@/works/assets/mediaUrl';
import { useProjectsStore } from '@/works/projectsStore';
import { chatSessions } from './chatSessionsAccess';
import { pipelineMergeNotice } from './pipelineMerge';
import {
  type BatchMode,
  NO_ITEMS_TEXT,
  type RunContext,
  type Toast,
  batchShots,
  batchState,
  batchSummary,
  composeCandidates,
  composeShot,
  composeShots,
  generateShotImages,
  generateShotVideos,
  localBatchSummary,
  runShotBatch,
  runUpscaleBatch,
  scopeKeyOf,
  setTaskRow,
  stopBatch,
  stopShot,
  taskRows,
  upscaleShot,
} from '@/media/runs';
import { UPSCALE_SITE_MISSING_TEXT } from '@/media/runs/upscale';
import { type ProjectRecord, type Shot, shotNumberOf, shotsOfEpisode } from '@/records/projectRecord';

export type BatchKind = 'image' | 'video' | 'compose' | 'upscale';

export interface BatchChoice {
  mode: BatchMode;
  range: [number, number];
  size: string;
  accelerate: boolean;
}

export const toast: Toast = (text, kind) => showToast(text, kind === 'success' ? 'ok' : kind === 'error' ? 'err' : kind === 'warning' ? 'warn' : 'info');

export function useWorkspaceRuns(work: ComputedRef<ProjectRecord | null>, episodeId: ComputedRef<string>, hooks: { flush(): void; settings(): void }) {
  const store = useProjectsStore();
  const progress = reactive<Record<string, string>>({});
  const busy = reactive(new Set<string>());

  function runContext(): RunContext | null {
    const p = work.value;
    if (!p) return null;
    return {
      project: p,
      episodeId: episodeId.value,
      save: () => store.persist(),
      toast,
      reconcileVideos: async () => {
        await store.reconcileCurrentProjectVideos(p.id).catch(() => 0);
      },
      callbacks: {
        onShotStat: (id, text) => {
          if (text) progress[id] = text;
          else delete progress[id];
        },
        onBump: (key) => bumpMediaVersion(key),
      },
    };
  }

  /** Runs `fn` once per shot and action at a time, with the busy mark the buttons show. */
  async function guarded(id: string, fn: (ctx: RunContext) => Promise<unknown>): Promise<void> {
    hooks.flush();
    const ctx = runContext();
    if (!ctx || busy.has(id)) return;
    busy.add(id);
    try {
      await fn(ctx);
    } finally {
      busy.delete(id);
    }
  }

  const generate = (shot: Shot, kind: 'image' | 'video'): Promise<void> =>
    guarded(`${kind}:${shot.id}`, async (ctx) => {
      try {
        if (kind === 'image') await generateShotImages(ctx, shot);
        else await generateShotVideos(ctx, shot);
      } finally {
        delete progress[shot.id];
      }
    });

  function stop(shot: Shot, kind: 'image' | 'video'): void {
    const ctx = runContext();
    if (!ctx) return;
    if (batch.value?.busy) stopBatch(ctx);
    else stopShot(ctx, shot, kind);
  }

  const compose = (shot: Shot): Promise<void> =>
    guarded(`compose:${shot.id}`, async (ctx) => {
      const r = await composeShot(ctx, shot);
      toast(r.text, r.ok ? 'success' : 'error');
    });

  const upscale = (shot: Shot, settings: { size: string; accelerate: boolean }, playerSeconds?: number): Promise<void> =>
    guarded(`upscale:${shot.id}`, async (ctx) => {
      const controller = new AbortController();
      upscaleAborts.set(shot.id, controller);
      try {
        await upscaleShot(ctx, shot, settings, { signal: controller.signal, ...(playerSeconds ? { playerSeconds } : {}) });
        await ctx.save();
        toast(`视频超分完成（${settings.size}${settings.accelerate ? ' · 加速' : ''}）`, 'success');
      } catch (e) {
        const text = errorText(e);
        await ctx.save();
        if (controller.signal.aborted) toast('已停止当前生成', 'info');
        else toast(text, 'error');
        if (text === UPSCALE_SITE_MISSING_TEXT) hooks.settings();
      } finally {
        upscaleAborts.delete(shot.id);
      }
    });
  const upscaleAborts = new Map<string, AbortController>();

  // ---- batches ----
  const scopeKey = computed(() => (work.value ? scopeKeyOf({ project: work.value, episodeId: episodeId.value }) : ''));
  const batch = computed(() => (scopeKey.value ? batchState(scopeKey.value) : null));
  const rows = computed(() => (scopeKey.value ? taskRows(scopeKey.value) : []));

  /** The shots a batch of `kind` would take with `choice`. */
  function batchItems(kind: BatchKind, choice: Pick<BatchChoice, 'mode' | 'range'>): Shot[] {
    const p = work.value;
    if (!p) return [];
    const ctx = { project: p, episodeId: episodeId.value };
    const episode = shotsOfEpisode(p.shots, p.episodes, episodeId.value);
    const inRange = (list: Shot[]): Shot[] => {
      if (choice.mode !== 'range') return list;
      const n = episode.length;
      let [a, b] = choice.range.map((x) => Math.min(n, Math.max(1, Math.trunc(x) || 1))) as [number, number];
      if (a > b) [a, b] = [b, a];
      return list.filter((s) => {
        const no = episode.indexOf(s) + 1;
        return no >= a && no <= b;
      });
    };
    if (kind === 'image' || kind === 'video') return batchShots(ctx, kind, choice.mode, choice.range);
    if (kind === 'compose') return inRange(composeCandidates(ctx, episode, choice.mode === 'unfinished'));
    return inRange(episode.filter((s) => typeof s.videoKey === 'string' && s.videoKey.trim() !== ''));
  }

  function batchText(kind: BatchKind, choice: BatchChoice, concurrency: { grid: number; video: number }): string {
    const p = work.value;
    if (!p) return '';
    const n = batchItems(kind, choice).length;
    if (n === 0) return NO_ITEMS_TEXT;
    if (kind === 'compose') return localBatchSummary({ project: p }, 'compose', n);
    if (kind === 'upscale') return localBatchSummary({ project: p }, 'upscale', n, { size: choice.size, accelerate: choice.accelerate, concurrency: concurrency.video });
    return batchSummary({ project: p }, kind, n, kind === 'image' ? concurrency.grid : concurrency.video);
  }

  let composing = false;
  async function startBatch(kind: BatchKind, choice: BatchChoice, concurrency: number): Promise<void> {
    hooks.flush();
    const ctx = runContext();
    if (!ctx) return;
    const items = batchItems(kind, choice);
    if (items.length === 0) {
      toast(NO_ITEMS_TEXT, 'info');
      return;
    }
    if (kind === 'compose') {
      const state = batch.value!;
      state.busy = true;
      state.total = items.length;
      state.done = 0;
      composing = true;
      if (isStopRequested()) setStopFlag(false);
      try {
        await composeShots(ctx, items);
      } finally {
        composing = false;
        state.busy = false;
      }
    } else if (kind === 'upscale') {
      await runUpscaleBatch(ctx, items, { size: choice.size, accelerate: choice.accelerate }, concurrency);
    } else {
      if (kind === 'image') {
        const notice = pipelineMergeNotice(ctx.project as ProjectRecord & Record<string, unknown>, chatSessions());
        if (notice) toast(notice, 'info');
      }
      await runShotBatch(ctx, kind, items);
    }
  }

  /**
   * Rows for shots whose status says they are generating (a run of an earlier
   * view, the pipeline, a batch of another window) but have none yet.
   */
  function syncRows(shots: readonly Shot[]): void {
    const key = scopeKey.value;
    if (!key) return;
    const rows = taskRows(key);
    for (const s of shots) {
      for (const [kind, pending] of [['image', s.gridStatus === 'pending'], ['video', s.status === 'pending']] as const) {
        if (!pending || rows.some((r) => r.id === `${kind}:${s.id}`)) continue;
        setTaskRow(key, { shotId: s.id, no: shotNumberOf(s), kind, status: 'running', message: progress[s.id] || '后台生成中' });
      }
    }
  }

  /** Opening a batch dialog first takes the videos the run log finished into the work. */
  async function prepareBatch(): Promise<void> {
    await runContext()?.reconcileVideos?.();
  }

  function stopAll(): void {
    const ctx = runContext();
    if (!ctx) return;
    // Composing runs without the pool and stops on the produce flag.
    if (composing) setStopFlag(true);
    stopBatch(ctx);
  }

  return { progress, busy, generate, stop, compose, upscale, batch, rows, batchItems, batchText, startBatch, prepareBatch, stopAll, syncRows };
}
