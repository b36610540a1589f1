// The capabilities of the active (or given) image and video models, read
// from the site registry, and the generation scopes of the settings.
import type { ApiSitesConfig, ModelRef } from '@/shell/appConfig';
import { isObject, trimmedText } from '@/shell/values';
import { COMFY_SITE, comfyMediaLimits, comfyVideoCapability, findComfyWorkflow } from '@/sites/comfyModels';
import { type SiteState } from '@/sites/siteState';
import { type SiteModel, resolveSite } from '@/sites/siteRegistry';
import type { ImageCapability, VideoCapability } from '@/media/compose';
import { engineEnv } from './env';

export type ScopeName = 'grid' | 'video' | 'asset';

export interface GenerationScope {
  aspectRatio?: string;
  size?: string;
  quality?: string;
  background?: string;
  concurrency?: unknown;
  model?: ModelRef;
  assetImageTemplates?: Record<string, string>;
  duration?: number;
  resolution?: string;
  referenceAssets?: boolean;
  characterTextAnchor?: boolean;
  composeTier?: string;
  [key: string]: unknown;
}

export async function siteState(): Promise<SiteState | null> {
  try {
    return (await engineEnv().resolveState()) ?? null;
  } catch {
    return null;
  }
}

export function scopeOf(config: ApiSitesConfig | null | undefined, name: ScopeName): GenerationScope {
  const scopes = isObject(config?.generationScopes) ? config!.generationScopes : {};
  const s = scopes[name];
  return isObject(s) ? (s as GenerationScope) : {};
}

export function refOf(v: unknown): ModelRef | undefined {
  if (!isObject(v)) return undefined;
  const siteId = trimmedText(v.siteId);
  const modelName = trimmedText(v.modelName);
  return siteId && modelName ? { siteId, modelName } : undefined;
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === 'string');

function findModel(state: SiteState, kind: 'image' | 'video', ref: ModelRef): { siteId: string; model: SiteModel } | null {
  const entry = resolveSite(state.registry, ref.siteId);
  const model = entry?.vendor.models.find((m) => m.type === kind && m.modelName === ref.modelName);
  return entry && model ? { siteId: entry.id, model } : null;
}

async function comfyWorkflows(kind: 'image' | 'video') {
  try {
    const { useComfyUIStore } = await import('@/comfyui/comfyuiStore');
    const store = useComfyUIStore();
    if (store.workflows.length === 0) await store.loadAll();
    return kind === 'image' ? store.imageWorkflows : store.videoWorkflows;
  } catch {
    return [];
  }
}

export function imageCapabilityOf(siteId: string, model: SiteModel): ImageCapability {
  const modes = texts(model.mode);
  const max = model.maxReferenceImages;
  const sizes = texts(model.sizes);
  const ratios = texts(model.aspectRatios);
  return {
    siteId,
    modelName: model.modelName,
    singleImage: modes.includes('singleImage'),
    multiReference: modes.includes('multiReference'),
    ...(typeof max === 'number' && Number.isFinite(max) ? { maxReferenceImages: max } : {}),
    sizes: sizes.length ? sizes : ['1K'],
    aspectRatios: ratios.length ? ratios : ['1:1'],
  };
}

/** The image model's capability: the given model, else the active one; null when none is usable. */
export async function loadImageCapability(modelRef?: ModelRef): Promise<ImageCapability | null> {
  const state = await siteState();
  if (!state) return null;
  const ref = modelRef ?? refOf(state.config.activeModels?.image);
  if (!ref) return null;
  if (ref.siteId === COMFY_SITE) {
    const w = findComfyWorkflow(await comfyWorkflows('image'), ref.modelName);
    if (!w) return null;
    const n = comfyMediaLimits(w).image;
    return { siteId: COMFY_SITE, modelName: ref.modelName, singleImage: n >= 1, multiReference: n > 1, maxReferenceImages: n, sizes: ['1K'], aspectRatios: ['1:1'] };
  }
  const found = findModel(state, 'image', ref);
  return found ? imageCapabilityOf(found.siteId, found.model) : null;
}

export function videoCapabilityOf(siteId: string, model: SiteModel): VideoCapability {
  const modes = list(model.mode);
  let maxImages = 0;
  for (const m of modes) {
    if (!Array.isArray(m)) continue;
    for (const e of m) {
      const hit = typeof e === 'string' ? /^imageReference:(\d+)$/.exec(e) : null;
      if (hit) maxImages = Math.max(maxImages, Number(hit[1]));
    }
  }
  const map = list(model.durationResolutionMap)
    .filter(isObject)
    .map((e) => ({
      duration: list(e.duration).filter((d): d is number => typeof d === 'number'),
      resolution: texts(e.resolution),
    }));
  return {
    siteId,
    modelName: model.modelName,
    multiReference: modes.some(Array.isArray),
    maxImageReferences: maxImages,
    audioAllowed: model.audio === true || model.audio === 'optional',
    modes,
    aspectRatios: texts(model.aspectRatios),
    durationResolutionMap: map,
    ...(model.requireTimelineToShot === true ? { requireTimelineToShot: true } : {}),
  };
}

/** The active video model's capability (a ComfyUI workflow's own when one is chosen). */
export async function loadVideoCapability(): Promise<VideoCapability | null> {
  const state = await siteState();
  if (!state) return null;
  const ref = refOf(state.config.activeModels?.video);
  if (!ref) return null;
  if (ref.siteId === COMFY_SITE) {
    const w = findComfyWorkflow(await comfyWorkflows('video'), ref.modelName);
    if (!w) return null;
    const c = comfyVideoCapability(comfyMediaLimits(w));
    return {
      siteId: COMFY_SITE,
      modelName: ref.modelName,
      multiReference: c.multiReference,
      maxImageReferences: c.maxImageReferences ?? 0,
      audioAllowed: c.audioAllowed,
      modes: c.mode,
      aspectRatios: c.aspectRatios,
      durationResolutionMap: c.durationResolutionMap,
    };
  }
  const found = findModel(state, 'video', ref);
  return found ? videoCapabilityOf(found.siteId, found.model) : null;
}
