// Custom models: models a user adds to an API site by hand. This module holds
// their records and the normaliser that keeps only valid ones; stored lists
// pass through it whenever the configuration is read or written.
import { type Obj, distinctTexts, isFiniteNumber as finite, isObject, trimmedText } from './values';

export type ImageMode = 'text' | 'singleImage' | 'multiReference';
export type VideoModeName = 'text' | 'singleImage' | 'startEndRequired' | 'endFrameOptional' | 'startFrameOptional';
/** A mode name, or a list of reference quotas such as ["imageReference:3", "audioReference:1"]. */
export type VideoMode = VideoModeName | string[];
export type ImageSize = '1K' | '2K' | '3K' | '4K';

export interface CustomTextModel {
  name: string;
  modelName: string;
  type: 'text';
  think: boolean;
  /** Present only when the model reads images. */
  input?: ['text', 'image'];
  limits?: { contextWindow: number; maxOutputTokens?: number };
}

export interface CustomImageModel {
  name: string;
  modelName: string;
  type: 'image';
  mode: ImageMode[];
  sizes?: ImageSize[];
  aspectRatios?: string[];
  maxReferenceImages?: number;
}

export interface CustomVideoModel {
  name: string;
  modelName: string;
  type: 'video';
  mode: VideoMode[];
  audio: boolean | 'optional';
  durationResolutionMap: Array<{ duration: number[]; resolution: string[] }>;
}

export type CustomModel = CustomTextModel | CustomImageModel | CustomVideoModel;

const IMAGE_MODES: readonly string[] = ['text', 'singleImage', 'multiReference'];
const VIDEO_MODES: readonly string[] = ['text', 'singleImage', 'startEndRequired', 'endFrameOptional', 'startFrameOptional'];
const IMAGE_SIZES: readonly string[] = ['1K', '2K', '3K', '4K'];
const QUOTA = /^(?:image|video|audio)Reference:\d+$/;

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function textModel(base: { name: string; modelName: string }, raw: Obj): CustomTextModel {
  const model: CustomTextModel = { ...base, type: 'text', think: raw.think === true };
  if (list(raw.input).includes('image')) model.input = ['text', 'image'];
  if (isObject(raw.limits) && finite(raw.limits.contextWindow)) {
    const contextWindow = Math.floor(raw.limits.contextWindow);
    if (contextWindow > 0) {
      model.limits = { contextWindow };
      const max = raw.limits.maxOutputTokens;
      if (finite(max) && Math.floor(max) > 0 && Math.floor(max) < contextWindow) {
        model.limits.maxOutputTokens = Math.floor(max);
      }
    }
  }
  return model;
}

function imageModel(base: { name: string; modelName: string }, raw: Obj): CustomImageModel | null {
  const mode = list(raw.mode).filter((m): m is ImageMode => typeof m === 'string' && IMAGE_MODES.includes(m));
  if (mode.length === 0) return null;
  const model: CustomImageModel = { ...base, type: 'image', mode };
  const sizes = list(raw.sizes).filter((s): s is ImageSize => typeof s === 'string' && IMAGE_SIZES.includes(s));
  if (sizes.length) model.sizes = sizes;
  const ratios = distinctTexts(raw.aspectRatios);
  if (ratios.length) model.aspectRatios = ratios;
  if (finite(raw.maxReferenceImages) && raw.maxReferenceImages > 0) {
    model.maxReferenceImages = Math.floor(raw.maxReferenceImages);
  }
  return model;
}

function videoModel(base: { name: string; modelName: string }, raw: Obj): CustomVideoModel | null {
  const mode: VideoMode[] = [];
  for (const m of list(raw.mode)) {
    if (typeof m === 'string' && VIDEO_MODES.includes(m)) mode.push(m as VideoModeName);
    else if (Array.isArray(m)) {
      const quotas = m.filter((q): q is string => typeof q === 'string' && QUOTA.test(q));
      if (quotas.length) mode.push(quotas);
    }
  }
  const map: CustomVideoModel['durationResolutionMap'] = [];
  for (const entry of list(raw.durationResolutionMap)) {
    if (!isObject(entry)) continue;
    const duration = list(entry.duration).filter((d): d is number => finite(d) && d > 0);
    const resolution = distinctTexts(entry.resolution);
    if (duration.length && resolution.length) map.push({ duration, resolution });
  }
  if (mode.length === 0 || map.length === 0) return null;
  const audio = raw.audio === true || raw.audio === 'optional' ? raw.audio : false;
  return { ...base, type: 'video', mode, audio, durationResolutionMap: map };
}

/** The valid custom models of a stored list; a non-list gives an empty list. */
export function normalizeCustomModels(value: unknown): CustomModel[] {
  const out: CustomModel[] = [];
  const taken = new Set<string>();
  for (const raw of list(value)) {
    if (!isObject(raw)) continue;
    const name = trimmedText(raw.name);
    const modelName = trimmedText(raw.modelName);
    if (!name || !modelName || !['text', 'image', 'video'].includes(raw.type as string)) continue;
    // A model id belongs to the first element that claims it, valid or not.
    if (taken.has(modelName)) continue;
    taken.add(modelName);
    const base = { name, modelName };
    const model =
      raw.type === 'text'
        ? textModel(base, raw)
        : raw.type === 'image'
          ? imageModel(base, raw)
          : videoModel(base, raw);
    if (model) out.push(model);
  }
  return out;
}
