// ComfyUI workflows as models of the pseudo-site "_comfyui": their labels and
// options in the pickers, their media limits and the video capability the
// model bar offers for them. Pure: the workflows come from the ComfyUI store.
import type { ComfyUIWorkflow, MediaLimits } from '@/comfyui/comfyuiStorage';
import type { ModelOption, VideoModelParams } from './modelLists';

export const COMFY_SITE = '_comfyui';

type WorkflowLike = Pick<ComfyUIWorkflow, 'id' | 'name' | 'kind' | 'bindings'> & Partial<Pick<ComfyUIWorkflow, 'builtin' | 'mediaLimits'>>;

/** The built-in workflow id of old records is read as its successor. */
const aliasId = (id: string): string => (id === 'u07-omni-ref' ? 'u17-omni-ref' : id);

export const comfyWorkflowLabel = (w: Pick<WorkflowLike, 'name' | 'builtin'>): string => `${w.builtin ? '云卡' : '本机'}-${w.name}`;

export function comfyWorkflowOption(w: WorkflowLike, configured: boolean): ModelOption {
  return { siteId: COMFY_SITE, modelName: w.id, label: comfyWorkflowLabel(w), configured };
}

/** The workflow a model name points at: by the aliased id, else the raw name. */
export function findComfyWorkflow<T extends Pick<WorkflowLike, 'id'>>(list: readonly T[], modelName: string): T | undefined {
  return list.find((w) => w.id === aliasId(modelName)) ?? list.find((w) => w.id === modelName);
}

/** How many images, videos and audio tracks a workflow takes. */
export function comfyMediaLimits(w: Pick<WorkflowLike, 'id' | 'bindings'> & { mediaLimits?: MediaLimits }): MediaLimits {
  if (w.mediaLimits) return { ...w.mediaLimits };
  if (w.id === 'u17-omni-ref') return { image: 9, video: 1, audio: 3 };
  const count = (t: string): number => (w.bindings ?? []).filter((b) => b.paramType === t).length;
  return { image: count('image'), video: count('video'), audio: count('audio') };
}

export const COMFY_DURATIONS: readonly number[] = Array.from({ length: 11 }, (_, i) => i + 5);
export const COMFY_RESOLUTIONS: readonly string[] = ['480p', '768p', '1080p'];

export interface ComfyVideoCapability {
  mode: unknown[];
  multiReference: boolean;
  maxImageReferences?: number;
  audioAllowed: boolean;
  aspectRatios: string[];
  durationResolutionMap: Array<{ duration: number[]; resolution: string[] }>;
}

export function comfyVideoCapability(limits: MediaLimits): ComfyVideoCapability {
  const quota = (['image', 'video', 'audio'] as const).filter((k) => limits[k] > 0).map((k) => `${k}Reference:${limits[k]}`);
  return {
    mode: quota.length ? [quota] : ['text'],
    multiReference: quota.length > 0,
    ...(limits.image > 0 ? { maxImageReferences: limits.image } : {}),
    audioAllowed: limits.audio > 0,
    aspectRatios: ['16:9', '9:16'],
    durationResolutionMap: [{ duration: [...COMFY_DURATIONS], resolution: [...COMFY_RESOLUTIONS] }],
  };
}

/**
 * The bar's video parameters when the active video model is a workflow: the
 * workflow's option (or "云卡-" and the name when it is gone) and its
 * capability, without audio.
 */
export function comfyVideoParams(
  options: ModelOption[],
  workflows: readonly WorkflowLike[],
  modelName: string,
  configured: (w: WorkflowLike) => boolean,
): VideoModelParams {
  const w = findComfyWorkflow(workflows, modelName);
  const selected = w ? comfyWorkflowOption(w, configured(w)) : { siteId: COMFY_SITE, modelName, label: `云卡-${modelName}`, configured: false };
  const cap = comfyVideoCapability(w ? comfyMediaLimits(w) : { image: 0, video: 0, audio: 0 });
  return {
    options,
    selected,
    aspectRatios: cap.aspectRatios,
    mode: cap.mode,
    durations: [...COMFY_DURATIONS],
    resolutions: [...COMFY_RESOLUTIONS],
    showAudio: false,
    audioForced: false,
  };
}

/** Site options grouped by their category, in order of first appearance; ungrouped ones under "". */
export function groupByCategory(options: readonly ModelOption[]): Array<{ category: string; options: ModelOption[] }> {
  const groups = new Map<string, ModelOption[]>();
  for (const o of options) {
    const key = o.category?.trim() ?? '';
    const list = groups.get(key);
    if (list) list.push(o);
    else groups.set(key, [o]);
  }
  return [...groups].map(([category, list]) => ({ category, options: list }));
}
