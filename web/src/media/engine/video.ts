// The video of a shot: references chosen within the model's modes (or the
// shot's grid image and the next shot's as first and last frame), the prompt
// composed, one request, and the answer stored only when it is a video.
import { type VideoReference, buildVideoConfig, referenceAnchorNote, selectVideoReferences, textAppearanceNote } from '@/media/compose';
import { type MediaReference, type VideoConfig, executeActiveVideo } from '@/sites/generateMedia';
import { type ProjectRecord, type Shot, nextShotOf, shotNumberOf } from '@/records/projectRecord';
import { blobSetDataUri } from '@/works/media/mediaStorage';
import { dataUriToBlob } from '@/works/media/mediaData';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { loadVideoCapability, scopeOf, siteState } from './capability';
import { engineEnv } from './env';
import { clearEarlierFailure, progressLabel, videoIdempotencyKey } from './progress';
import { COMIC_NO_VIDEO_TEXT } from './refusals';
import { EngineError, beginShotRun, extOfMime, failureText, isStopped, mimeOfKey, productTypeOfWork, readMediaDataUri, stopSignal } from './shared';
import { type GenerationCallbacks, type GenerationOptions, NO_VIDEO_CHANNEL_TEXT, STOPPED_TEXT, type VideoResult } from './types';
import { pushVideoVersion } from './versions';
import { trimmedText } from '@/shell/values';

export const VIDEO_PENDING_TEXT = '该镜视频正在生成中';
export const EMPTY_VIDEO_TEXT = '视频生成完成但返回内容为空，未写入时间轴';
export const badVideoTypeText = (type: string): string => `视频生成完成但返回类型无效（${type || '未知'}），未写入时间轴`;

/** Whether a video model takes a first and a last frame (a two-frame mode or two image references). */
export function acceptsTwoFrames(modes: unknown[]): boolean {
  return modes.some((m) => {
    if (m === 'endFrameOptional' || m === 'startEndRequired') return true;
    if (!Array.isArray(m)) return false;
    return m.some((e) => {
      const hit = typeof e === 'string' ? /^imageReference:(\d+)$/.exec(e) : null;
      return hit !== null && Number(hit[1]) >= 2;
    });
  });
}

const KIND_OF: Record<string, MediaReference['type']> = { image: 'image', video: 'video', audio: 'audio' };

interface Loaded {
  referenceList: MediaReference[];
  refs: Record<string, unknown>;
  anchorNote: string;
  appearance: string;
  audioCount: number;
}

async function endFrameReferences(shot: Shot, work: ProjectRecord, modelName: string, modes: unknown[]): Promise<Loaded> {
  if (!acceptsTwoFrames(modes)) throw new EngineError(`当前视频模型 ${modelName} 不支持首尾帧出片，请换用支持首尾帧的模型，或右键取消「设为首帧」`);
  if (!trimmedText(shot.gridKey)) throw new EngineError('本镜还没有分镜图（首帧），请先生成或上传分镜图再用首尾帧出片');
  const next = nextShotOf(work, shot.id);
  if (!next) throw new EngineError('本镜是最后一镜，没有下一镜分镜图可作尾帧；请右键取消「设为首帧」');
  if (!trimmedText(next.gridKey)) throw new EngineError(`下一镜（镜${shotNumberOf(next)}）还没有分镜图，无法作为本镜尾帧；请先给下一镜出图`);
  const first = await readMediaDataUri(work.id, trimmedText(shot.gridKey));
  if (!first) throw new EngineError('读取本镜分镜图（首帧）失败');
  const last = await readMediaDataUri(work.id, trimmedText(next.gridKey));
  if (!last) throw new EngineError('读取下一镜分镜图（尾帧）失败');
  return {
    referenceList: [first, last].map((base64) => ({ type: 'image', sourceType: 'base64', base64 })),
    refs: { total: 2, assets: [], grid: true, extraImages: 0, videos: 0, audios: 0, endFrame: true },
    anchorNote: '',
    appearance: '',
    audioCount: 0,
  };
}

async function selectedReferences(shot: Shot, work: ProjectRecord, modes: unknown[]): Promise<Loaded> {
  const state = await siteState();
  const scope = scopeOf(state?.config, 'video');
  const productType = productTypeOfWork(work);
  const selection = selectVideoReferences({
    shot,
    assets: work.assets,
    capability: { modes },
    referenceAssetsEnabled: scope.referenceAssets !== false,
    skipCharacterAssetImages: productType === 'palvo' && scope.characterTextAnchor === true,
    productType,
  });
  if (selection.errors.length) throw new EngineError(selection.errors.join('；'));
  const loaded: VideoReference[] = [];
  const referenceList: MediaReference[] = [];
  for (const r of selection.selectedReferences) {
    const uri = await readMediaDataUri(work.id, r.blobKey, mimeOfKey(r.blobKey));
    if (!uri) continue;
    loaded.push(r);
    referenceList.push({ type: KIND_OF[r.kind]!, sourceType: 'base64', base64: uri });
  }
  const count = (k: string, origin?: string) => loaded.filter((r) => r.kind === k && (!origin || r.origin === origin)).length;
  return {
    referenceList,
    refs: {
      total: loaded.length,
      assets: loaded.filter((r) => r.origin === 'asset').map((r) => r.label),
      grid: loaded.some((r) => r.origin === 'storyboard'),
      extraImages: count('image', 'upload-image') + count('image', 'asset'),
      videos: count('video'),
      audios: count('audio'),
    },
    anchorNote: referenceAnchorNote(loaded, work.assets),
    appearance: textAppearanceNote(shot, work.assets, loaded, productType),
    audioCount: count('audio'),
  };
}

/** Generates the shot's video. Never throws. */
export async function generateShotVideo(shot: Shot, work: ProjectRecord, cb: GenerationCallbacks = {}, options: GenerationOptions = {}): Promise<VideoResult> {
  if (productTypeOfWork(work) === 'comic') return { ok: false, error: COMIC_NO_VIDEO_TEXT };
  let capability;
  try {
    capability = await loadVideoCapability();
  } catch {
    capability = null;
  }
  if (!capability) return { ok: false, error: NO_VIDEO_CHANNEL_TEXT };
  if (shot.status === 'pending' && !options.allowPendingStart) return { ok: false, error: VIDEO_PENDING_TEXT };
  if (isStopped(options.signal)) return { ok: false, error: STOPPED_TEXT };

  shot.status = 'pending';
  const { run, stat } = beginShotRun('video', work, shot, capability, options, cb);
  cb.onTip?.('提交请求');
  stat('提交请求');
  const signal = stopSignal(options.signal);
  try {
    const refs = shot.endFrameFromNext === true
      ? await endFrameReferences(shot, work, capability.modelName, capability.modes)
      : await selectedReferences(shot, work, capability.modes);
    const state = await siteState();
    const scope = scopeOf(state?.config, 'video');
    const cfg = engineEnv().appConfig();
    const built = buildVideoConfig({
      shot,
      project: work,
      capability,
      referenceList: refs.referenceList,
      fallbackAspectRatio: cfg.defaultAspectRatio,
      preferredAspectRatio: trimmedText(scope.aspectRatio) || undefined,
      preferredDuration: typeof scope.duration === 'number' && scope.duration > 0 ? scope.duration : undefined,
      preferredResolution: trimmedText(scope.resolution) || undefined,
      referenceAnchorNote: refs.anchorNote,
      textAppearanceNote: refs.appearance,
      timelineToShotLabels: cfg.videoTimelineToShotLabels,
      prefix: cfg.videoPromptPrefix,
      suffix: cfg.videoPromptSuffix,
      audioCount: refs.audioCount,
    });
    const videoConfig: VideoConfig = {
      prompt: built.prompt,
      duration: built.duration,
      resolution: built.resolution,
      aspectRatio: built.aspectRatio,
      mode: built.mode,
      ...(refs.referenceList.length ? { referenceList: refs.referenceList } : {}),
      idempotencyKey: videoIdempotencyKey({ idempotencyKey: options.idempotencyKey, batchId: options.batchId, shotId: shot.id }),
    };
    run.setPrompt(built.prompt);
    run.setRefs(refs.refs);
    run.setParams({ aspectRatio: built.aspectRatio, duration: built.duration, resolution: built.resolution });
    run.setAttempts(1);
    run.stage('request');
    const answer = await executeActiveVideo({
      videoConfig,
      modelRef: { siteId: capability.siteId, modelName: capability.modelName },
      signal,
      anyMediaType: true,
      resolveState: engineEnv().resolveState,
      ...(engineEnv().hostDeps ? { hostDeps: engineEnv().hostDeps } : {}),
      onProgress: (e) => {
        run.progress(e);
        stat(progressLabel(e));
      },
    });
    const dataUri = trimmedText(answer);
    const blob = dataUri ? dataUriToBlob(dataUri) : null;
    if (!blob || blob.size === 0) throw new EngineError(EMPTY_VIDEO_TEXT);
    if (!blob.type.startsWith('video/')) throw new EngineError(badVideoTypeText(blob.type));
    run.stage('save');
    const key = await shotMediaKey(work, shot, 'video', extOfMime(blob.type) || 'mp4');
    await blobSetDataUri(work.id, key, dataUri);
    await pushVideoVersion(work.id, shot, { key }, cb.onBump, work);
    shot.videoKey = key;
    shot.videoUrl = '';
    shot.status = 'done';
    shot.err = '';
    clearEarlierFailure(shot, 'video');
    cb.onBump?.(key);
    run.finish({ ok: true, outputKey: key });
    return { ok: true };
  } catch (e) {
    const error = failureText(e, options.signal);
    shot.status = 'error';
    shot.err = error;
    run.finish({ ok: false, error });
    return { ok: false, error };
  } finally {
    cb.onTip?.('');
    cb.onShotStat?.(shot.id, null);
  }
}

