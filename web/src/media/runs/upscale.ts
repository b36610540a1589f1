// Video upscaling of a shot through the API site "oiovideo": the source video
// probed for its real duration and sent as the only reference, the result
// stored as a new video version and recorded in the run log.
import { beginRun } from '@/media/runlog';
import { pushVideoVersion } from '@/media/engine';
import { siteState } from '@/media/engine/capability';
import { engineEnv } from '@/media/engine/env';
import { extOfMime, readMediaDataUri, stopSignal } from '@/media/engine/shared';
import { probeVideoDuration } from '@/media/shotboard/frames';
import { hostFromCauses, humanizeError } from '@/shell/humanizeError';
import { executeActiveVideo } from '@/sites/generateMedia';
import { isEntryConfigured, resolveSite } from '@/sites/siteRegistry';
import { type Shot, shotNumberOf } from '@/records/projectRecord';
import { blobSetDataUri } from '@/works/media/mediaStorage';
import { dataUriToBlob } from '@/works/media/mediaData';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { VIDEO_PACING, batchState, runBatch } from './batchPool';
import { type RunContext, scopeKeyOf } from './shotRuns';
import { setTaskRow } from './taskPanel';
import { errorText } from '@/host';

export const UPSCALE_SITE = 'oiovideo';
export const UPSCALE_MODEL = 'video-upscale';
export const UPSCALE_SITE_MISSING_TEXT = '视频超分用 oiovideo 的 video-upscale：请先到「API 配置中心」配置 oiovideo 的 API 密钥';
export const UPSCALE_SIZES = ['720p', '1080p', '2k', '4k'] as const;

export interface UpscaleSettings {
  size: string;
  accelerate: boolean;
}

/** `ws.upscaleResolution` (default 1080p) and `ws.upscaleAccelerate`. */
export function upscaleSettings(): UpscaleSettings {
  const size = globalThis.localStorage?.getItem('ws.upscaleResolution') ?? '';
  return {
    size: (UPSCALE_SIZES as readonly string[]).includes(size) ? size : '1080p',
    accelerate: globalThis.localStorage?.getItem('ws.upscaleAccelerate') === 'true',
  };
}

const accelText = (s: UpscaleSettings): string => (s.accelerate ? ' · 加速' : '');

/** Whether the upscale site is registered and has what it needs. */
export async function upscaleSiteReady(): Promise<boolean> {
  const state = await siteState();
  const entry = state ? resolveSite(state.registry, UPSCALE_SITE) : undefined;
  return !!entry && !!state && isEntryConfigured(entry, state.config);
}

export function upscaleDuration(seconds: number): number {
  return Math.max(1, Math.round(seconds));
}

export interface UpscaleOptions {
  batch?: { batchId: string; batchRound?: number };
  /** The duration the player reported, used when the probe fails (single runs). */
  playerSeconds?: number;
  signal?: AbortSignal;
}

/** Upscales the shot's video; throws with the text the caller shows. */
export async function upscaleShot(ctx: RunContext, shot: Shot, settings: UpscaleSettings, o: UpscaleOptions = {}): Promise<string> {
  const batch = !!o.batch;
  if (!batch && !(await upscaleSiteReady())) throw new Error(UPSCALE_SITE_MISSING_TEXT);
  if (!shot.videoKey) throw new Error(batch ? '本镜没有本地视频，先生成视频' : '当前镜还没有视频：先生成视频，再点「视频超分」');
  let seconds: number;
  try {
    seconds = await probeVideoDuration(ctx.project, shot.videoKey);
  } catch (e) {
    if (batch) throw new Error(`读不到视频真实时长：${humanizeError(e)}`);
    if (!(o.playerSeconds && o.playerSeconds > 0)) throw new Error('还没读到视频真实时长：请先在预览里播放一次这段视频，再点「视频超分」');
    seconds = o.playerSeconds;
  }
  const duration = upscaleDuration(seconds);
  const target = `${settings.size}${accelText(settings)}`;
  shot.status = 'pending';
  const run = beginRun({
    kind: 'video',
    trigger: batch ? 'batch' : 'manual',
    project: ctx.project,
    shot,
    siteId: UPSCALE_SITE,
    modelName: UPSCALE_MODEL,
    ...(o.batch ? { batchId: o.batch.batchId, batchRound: o.batch.batchRound ?? 0 } : {}),
  });
  run.setPrompt(`${batch ? '批量视频超分' : '视频超分'}（源视频 ${duration}s → ${target}）`);
  run.setParams({ duration, resolution: settings.size, aspectRatio: '16:9' });
  run.setRefs({ total: 1, assets: [], videos: 1 });
  let phase = '准备';
  try {
    const source = await readMediaDataUri(ctx.project.id, shot.videoKey, 'video/mp4');
    if (!source) throw new Error('本镜没有本地视频，先生成视频');
    run.stage('request');
    const answer = await executeActiveVideo({
      videoConfig: {
        prompt: '',
        duration,
        resolution: settings.size,
        aspectRatio: '16:9',
        referenceList: [{ type: 'video', sourceType: 'base64', base64: source }],
        mode: ['singleImage'],
        ...(settings.accelerate ? { priority: 1 } : {}),
      },
      modelRef: { siteId: UPSCALE_SITE, modelName: UPSCALE_MODEL },
      signal: stopSignal(o.signal),
      resolveState: engineEnv().resolveState,
      ...(engineEnv().hostDeps ? { hostDeps: engineEnv().hostDeps } : {}),
      onProgress: (e) => {
        run.progress(e);
        if (e.message) phase = e.message;
        ctx.callbacks?.onShotStat?.(shot.id, e.message ?? null);
      },
    });
    run.stage('save');
    const blob = dataUriToBlob(answer);
    const key = await shotMediaKey(ctx.project, shot, 'video', extOfMime(blob.type) || 'mp4');
    await blobSetDataUri(ctx.project.id, key, answer);
    await pushVideoVersion(ctx.project.id, shot, { key }, ctx.callbacks?.onBump, ctx.project);
    shot.videoKey = key;
    shot.videoUrl = '';
    shot.status = 'done';
    shot.err = '';
    run.finish({ ok: true, outputKey: key });
    return key;
  } catch (e) {
    const stopped = o.signal?.aborted === true;
    const host = hostFromCauses(e);
    const where = `${phase}${host ? ` · 目标 ${host}` : ''}`;
    const error = stopped ? '已停止' : batch ? `断点 ${where}：${humanizeError(e)}` : `视频超分失败（${where}）：${humanizeError(e)}`;
    shot.status = 'error';
    shot.err = error;
    run.finish({ ok: false, error });
    throw new Error(error);
  } finally {
    ctx.callbacks?.onShotStat?.(shot.id, null);
  }
}

/** Upscales the given shots as a batch; answers the number dispatched, or -1 when the scope is busy. */
export async function runUpscaleBatch(ctx: RunContext, shots: Shot[], settings: UpscaleSettings, concurrency: number): Promise<number> {
  if (!(await upscaleSiteReady())) {
    ctx.toast('批量超分用 oiovideo 的 video-upscale：请先到「API 配置中心」配置 oiovideo 的 API 密钥', 'warning');
    return 0;
  }
  const key = scopeKeyOf(ctx);
  const state = batchState(key);
  if (state.busy) {
    ctx.toast('有批量任务进行中', 'warning');
    return -1;
  }
  const batchId = `upscale-${engineEnv().now().toString(36)}`;
  state.stopRequested = false;
  const row = (shot: Shot, status: 'pending' | 'running' | 'success' | 'error', message: string) =>
    setTaskRow(key, { shotId: shot.id, no: shotNumberOf(shot), kind: 'video', status, message });
  shots.forEach((s) => row(s, 'pending', '排队中'));
  const n = await runBatch(
    shots,
    async (shot) => {
      row(shot, 'running', `探测时长（${settings.size}${accelText(settings)}）`);
      try {
        await upscaleShot(ctx, shot, settings, { batch: { batchId } });
        row(shot, 'success', `超分成功（${settings.size}）`);
      } catch (e) {
        row(shot, 'error', errorText(e));
      }
      if (!(await ctx.save())) {
        row(shot, 'error', '超分完成但项目保存失败，已停止后续派发，请检查磁盘后重试');
        state.stopRequested = true;
      }
    },
    concurrency,
    () => state.stopRequested,
    key,
    VIDEO_PACING,
  );
  if (n >= 0) ctx.toast(`超分已派发 ${n}/${shots.length}（${settings.size}${accelText(settings)}）`, 'info');
  return n;
}
