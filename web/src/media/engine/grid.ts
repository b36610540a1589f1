// The grid image of a shot (storyboard image, or the page image of a comic):
// prompt and references composed, one request through the active (or given)
// image model, every returned image stored as a new version of the shot.
import type { RunHandle } from '@/media/runlog';
import {
  anchorsWithoutAsset,
  assembleGridPrompt,
  assetDisplayImageKey,
  fullGridPrompt,
  gridIdentityMap,
  promptKind,
  selectImageReferences,
  shotReferencedAssets,
  sortByAssetType,
} from '@/media/compose';
import { shotGridLayout } from '@/media/assetTemplates';
import { loadStyleImage, styleImageWanted } from '@/media/styles';
import type { GenerationStyle } from '@/records/stylePresets';
import { parseAspectRatio, parseRequestedSize, readBlobImageSize, sizeMatchesRequest } from '@/media/shotboard/imageSize';
import { isObject, trimmedText } from '@/shell/values';
import { type ImageConfig, executeActiveImage, normAspectRatio, normImageSize } from '@/sites/generateMedia';
import type { Asset, ProjectRecord, Shot } from '@/records/projectRecord';
import { blobSet } from '@/works/media/mediaStorage';
import { dataUriToBlob } from '@/works/media/mediaData';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { loadImageCapability, refOf, scopeOf, siteState } from './capability';
import { engineEnv } from './env';
import { clearEarlierFailure, progressLabel } from './progress';
import { EngineError, beginShotRun, extOfMime, failureText, isStopped, productTypeOfWork, readMediaDataUri, planIn, stopSignal } from './shared';
import { EMPTY_IMAGE_RESULT_TEXT, type GenerationCallbacks, type GenerationOptions, type GridResult, type ImageOverrides, NO_IMAGE_CHANNEL_TEXT, STOPPED_TEXT } from './types';
import { pushGridVersion } from './versions';

export const GRID_PENDING_TEXT = '该镜分镜图正在生成中';
export const GRID_MAX_ASSETS = 9;

/** The image-count override: above 1 its integer part within 1..10, else none. */
export function generateNumOf(o: ImageOverrides | undefined): number | undefined {
  const raw = Number(o?.generateNum ?? o?.count);
  if (!Number.isFinite(raw) || raw <= 1) return undefined;
  return Math.min(10, Math.max(1, Math.trunc(raw)));
}

/** The grid image's aspect ratio: override, a comic plan's, scope, plan, default. */
export function gridAspectRatio(work: ProjectRecord, overrides: ImageOverrides | undefined, scope: { aspectRatio?: string }, fallback: string): string {
  const planned = trimmedText(planIn(work).aspectRatio);
  if (trimmedText(overrides?.ratio)) return trimmedText(overrides!.ratio);
  if (productTypeOfWork(work) === 'comic' && planned) return planned;
  return trimmedText(scope.aspectRatio) || planned || fallback || '9:16';
}

function unknownAnchorNames(shot: Shot, work: ProjectRecord, kind: string): string[] {
  const prompt = trimmedText(shot.gridPrompt);
  if (!prompt) return [];
  const missing = anchorsWithoutAsset({ content: prompt }, work.assets);
  if (kind !== 'grid_storyboard') return missing;
  const props = (Array.isArray(shot.sceneProps) ? shot.sceneProps : []).map(trimmedText);
  const characters = (Array.isArray(shot.characters) ? shot.characters : []).map(trimmedText);
  const location = trimmedText(shot.location);
  return missing.filter((n) => !(props.includes(n) && !characters.includes(n) && !(location && location.includes(n))));
}

interface Prepared {
  prompt: string;
  references: string[];
  refs: Record<string, unknown>;
  hasAssets: boolean;
}

async function prepare(shot: Shot, work: ProjectRecord, kind: string, capability: Awaited<ReturnType<typeof loadImageCapability>>): Promise<Prepared> {
  const productType = productTypeOfWork(work);
  const comic = productType === 'comic';
  if (comic || kind === 'grid_storyboard' || kind === 'first_frame') {
    const missing = unknownAnchorNames(shot, work, kind);
    if (missing.length) throw new EngineError(`未找到资产：${missing.map((n) => `@${n}`).join('、')}，请检查资产名是否与资产库完全一致`);
  }
  const referenced = sortByAssetType(shotReferencedAssets(shot, work.assets, productType).filter((a) => a.type !== 'voice'));
  if (kind === 'grid_storyboard') {
    const main = referenced.filter((a) => a.type === 'character' || a.type === 'scene').length;
    if (main > GRID_MAX_ASSETS) throw new EngineError(`宫格最多支持 9 个角色/场景资产，当前为 ${main} 个，请拆分镜头`);
  }
  const selection = selectImageReferences({
    shot,
    assets: work.assets,
    capability,
    productType,
    ...(kind === 'grid_storyboard' ? { maxAssets: GRID_MAX_ASSETS } : {}),
  });
  const firstNine = referenced.slice(0, GRID_MAX_ASSETS);
  const selectedIds = new Set(selection.selectedReferences.map((r) => r.assetId));
  const toLoad = referenced.filter((a) => firstNine.includes(a) || selectedIds.has(a.id));
  const loaded = new Map<string, string>();
  for (const a of toLoad) {
    const uri = await readMediaDataUri(work.id, assetDisplayImageKey(a));
    if (uri) loaded.set(a.id, uri);
  }
  if (kind === 'grid_storyboard' && trimmedText(shot.gridPrompt)) {
    const lacking = firstNine.filter((a) => (a.type === 'character' || a.type === 'scene') && !loaded.has(a.id)).map((a) => a.name);
    if (lacking.length) throw new EngineError(`角色/场景参考图缺失：${lacking.join('、')}，请先生成或上传资产图`);
  }
  const sent: Asset[] = [];
  const references: string[] = [];
  for (const r of selection.selectedReferences) {
    const uri = loaded.get(r.assetId);
    const asset = work.assets.find((a) => a.id === r.assetId);
    if (uri && asset) {
      references.push(uri);
      sent.push(asset);
    }
  }
  const style = (isObject(work.generationStyle) ? work.generationStyle : null) as Partial<GenerationStyle> | null;
  let styleAttached = false;
  const limit = selection.sendLimit;
  if (capability && styleImageWanted(style, 'grid', capability.siteId) && (limit === undefined || references.length < limit)) {
    const img = await loadStyleImage(style, 'grid');
    if (img) {
      references.push(img);
      styleAttached = true;
    }
  }
  const body = trimmedText(shot.gridPrompt);
  if (!body) throw new EngineError(kind === 'first_frame' ? '缺少首帧图片提示词' : '缺少分镜图提示词');
  const cfg = engineEnv().appConfig();
  const assembled = assembleGridPrompt(body, style, { styleReferenceAttached: styleAttached, prefix: cfg.imagePromptPrefix, suffix: cfg.imagePromptSuffix });
  const map = gridIdentityMap(sent.map((a) => ({ name: a.name, type: a.type })), styleAttached);
  return {
    prompt: fullGridPrompt(map, assembled),
    references,
    hasAssets: referenced.length > 0,
    refs: {
      total: references.length,
      assets: sent.map((a) => a.name),
      skippedAssets: selection.omittedReferences.map((r) => r.label),
      style: styleAttached,
    },
  };
}

function gridMeta(kind: string, shot: Shot): Record<string, unknown> | null {
  if (kind === 'grid_storyboard') {
    const layout = shotGridLayout(shot);
    if (layout) return { mode: layout === '2x3' ? 'grok_grid_6' : 'grok_grid_4', storyFrameScope: 'grid_panels', gridLayout: layout };
  }
  if (kind === 'first_frame') return { mode: 'first_frame_generated', storyFrameScope: 'whole_image' };
  return null;
}

/** Stores one returned image as a new grid version; answers its key. */
async function storeGridImage(work: ProjectRecord, shot: Shot, dataUri: string, kind: string, run: RunHandle, requested: { size: string; ratio: string }, cb: GenerationCallbacks): Promise<string> {
  const blob = dataUriToBlob(dataUri);
  const actual = await readBlobImageSize(blob);
  if (actual) run.setActual(actual, sizeMatchesRequest(actual, parseRequestedSize(requested.size), parseAspectRatio(requested.ratio)));
  const key = await shotMediaKey(work, shot, 'grid', extOfMime(blob.type) || 'png');
  await blobSet(work.id, key, blob);
  await pushGridVersion(work.id, shot, key, cb.onBump, work);
  const meta = gridMeta(kind, shot);
  const byKey = (isObject(shot.referenceImageMetaByKey) ? shot.referenceImageMetaByKey : {}) as Record<string, unknown>;
  if (meta) {
    const full = { ...meta, imageKey: key, createdAt: engineEnv().now() };
    byKey[key] = full;
    shot.referenceImageMetaByKey = byKey;
    shot.referenceImageMeta = { ...full };
  } else {
    delete shot.referenceImageMeta;
  }
  cb.onBump?.(key);
  return key;
}

/** Generates the shot's grid image. Never throws. */
export async function generateShotGrid(
  shot: Shot,
  work: ProjectRecord,
  cb: GenerationCallbacks = {},
  overrides: ImageOverrides = {},
  options: GenerationOptions = {},
): Promise<GridResult> {
  const overrideRef = refOf({ siteId: overrides.imageSiteId, modelName: overrides.imageModelName });
  let capability;
  try {
    capability = await loadImageCapability(overrideRef);
  } catch {
    capability = null;
  }
  if (!capability) return { ok: false, error: NO_IMAGE_CHANNEL_TEXT };
  if (shot.gridStatus === 'pending' && !options.allowPendingStart) return { ok: false, error: GRID_PENDING_TEXT };
  if (isStopped(options.signal)) return { ok: false, error: STOPPED_TEXT };

  const state = await siteState();
  const scope = scopeOf(state?.config, 'grid');
  const cfg = engineEnv().appConfig();
  const ratio = gridAspectRatio(work, overrides, scope, cfg.defaultAspectRatio);
  const kind = promptKind(work, shot, 'image');
  shot.gridStatus = 'pending';
  const { run, stat } = beginShotRun('grid', work, shot, capability, options, cb);
  const signal = stopSignal(options.signal);
  let stored = 0;
  try {
    const prepared = await prepare(shot, work, kind, capability);
    cb.onTip?.(prepared.hasAssets ? '参考生图...' : '生成分镜图...');
    stat(prepared.hasAssets ? '参考生图' : '出图中');
    const generateNum = generateNumOf(overrides);
    const quality = trimmedText(overrides.imageQuality) || trimmedText(overrides.quality) || trimmedText(scope.quality);
    const background = trimmedText(overrides.imageBackground) || trimmedText(overrides.background) || trimmedText(scope.background);
    const imageConfig: ImageConfig = {
      prompt: prepared.prompt,
      size: normImageSize(trimmedText(overrides.imageSize) || trimmedText(scope.size) || capability.sizes[0]),
      aspectRatio: normAspectRatio(ratio),
      ...(quality ? { quality } : {}),
      ...(background ? { background } : {}),
      ...(prepared.references.length ? { referenceList: prepared.references.map((base64) => ({ type: 'image' as const, sourceType: 'base64', base64 })) } : {}),
      ...(generateNum ? { generateNum } : {}),
    };
    run.setPrompt(prepared.prompt);
    run.setParams({
      size: imageConfig.size,
      aspectRatio: imageConfig.aspectRatio,
      ...(quality ? { quality } : {}),
      ...(background ? { background } : {}),
      ...(generateNum ? { generateNum } : {}),
    });
    run.setRefs(prepared.refs);
    run.stage('request');
    stat('生成中…');
    const results = await executeActiveImage({
      imageConfig,
      ...(overrideRef ? { modelRef: overrideRef } : {}),
      signal,
      resolveState: engineEnv().resolveState,
      ...(engineEnv().hostDeps ? { hostDeps: engineEnv().hostDeps } : {}),
      onProgress: (e) => {
        run.progress(e);
        stat(progressLabel(e));
      },
    });
    const images = (Array.isArray(results) ? results : [results]).map((r) => trimmedText(r)).filter(Boolean);
    if (images.length === 0) throw new EngineError(EMPTY_IMAGE_RESULT_TEXT);
    stat('正在下载…');
    run.stage('save');
    let last = '';
    for (const uri of images) {
      last = await storeGridImage(work, shot, uri, kind, run, { size: imageConfig.size, ratio: imageConfig.aspectRatio }, cb);
      stored++;
      shot.gridKey = last;
    }
    shot.gridKey = last;
    shot.gridStatus = 'done';
    shot.gridErr = '';
    clearEarlierFailure(shot, 'grid');
    run.finish({ ok: true, outputKey: last });
    return { ok: true, imageCount: stored };
  } catch (e) {
    const error = failureText(e, options.signal);
    shot.gridStatus = 'error';
    shot.gridErr = error;
    run.finish({ ok: false, error });
    return { ok: false, error };
  } finally {
    cb.onTip?.('');
    cb.onShotStat?.(shot.id, null);
  }
}
