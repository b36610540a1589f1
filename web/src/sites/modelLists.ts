// The lists the pickers and the settings view show: site rows and their
// order, a site's model choices, the model options per kind, the parameters
// a chosen model offers, and the rules that keep the model bar's parameters
// in line with its model.
import type { ApiSitesConfig, ModelRef } from '@/shell/appConfig';
import { type Obj, isObject } from '@/shell/values';
import { normalizeCustomModels } from '@/shell/customModels';
import { type ModelKind, type RegistryEntry, type SiteModel, type SiteRegistry, isEntryConfigured } from './siteRegistry';
import { type SiteInput, manifestInputs } from './siteInputs';

export interface ModelOption {
  siteId: string;
  modelName: string;
  label: string;
  category?: string;
  configured: boolean;
}

export interface SiteRowInput extends SiteInput {
  value: string;
  masked: boolean;
  hasSecret: boolean;
}

export interface SiteRow {
  id: string;
  name: string;
  version: string;
  description: string;
  hint: string;
  website: string;
  sourceKind: RegistryEntry['sourceKind'];
  enabled: boolean;
  configured: boolean;
  canDelete: boolean;
  inputs: SiteRowInput[];
  modelCounts: Record<ModelKind, number>;
}

export const optionValue = (ref: ModelRef): string => `${ref.siteId}::${ref.modelName}`;
export function parseOptionValue(value: string): ModelRef | undefined {
  const at = value.indexOf('::');
  return at > 0 ? { siteId: value.slice(0, at), modelName: value.slice(at + 2) } : undefined;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function orderSiteRows<R extends { id: string }>(rows: readonly R[], saved: readonly string[]): R[] {
  const rank = new Map<string, number>();
  saved.forEach((id, i) => {
    if (!rank.has(id)) rank.set(id, i);
  });
  const ranked = rows.filter((r) => rank.has(r.id)).sort((a, b) => rank.get(a.id)! - rank.get(b.id)!);
  return [...ranked, ...rows.filter((r) => !rank.has(r.id))];
}

/** The ids with `moved` put after `target` when it came before it, else before it. */
export function moveSiteId(ids: readonly string[], moved: string, target: string): string[] {
  const from = ids.indexOf(moved);
  const to = ids.indexOf(target);
  if (moved === target || from < 0 || to < 0) return [...ids];
  const out = ids.filter((id) => id !== moved);
  const at = out.indexOf(target);
  out.splice(from < to ? at + 1 : at, 0, moved);
  return out;
}

function websiteOf(entry: RegistryEntry, publicValues: Record<string, string>): string {
  const v = entry.vendor;
  const by = v.websiteByInput;
  if (isObject(by) && typeof by.key === 'string' && isObject(by.values)) {
    const defaults = isObject(v.inputValues) ? v.inputValues : {};
    const current = by.key in publicValues ? publicValues[by.key] : defaults[by.key];
    const site = typeof current === 'string' ? by.values[current] : undefined;
    if (typeof site === 'string') return site;
  }
  return typeof v.website === 'string' ? v.website : '';
}

export function siteRows(registry: SiteRegistry, settings: ApiSitesConfig): SiteRow[] {
  return registry.sites.map((entry) => {
    const publicValues = settings.sites[entry.id]?.publicInputValues ?? {};
    const defaults: Obj = isObject(entry.vendor.inputValues) ? entry.vendor.inputValues : {};
    const inputs = manifestInputs(entry.vendor).map((input): SiteRowInput => {
      const masked = input.type === 'password';
      const value = masked
        ? text(entry.secretValues[input.key])
        : text(input.key in publicValues ? publicValues[input.key] : defaults[input.key]);
      return { ...input, value, masked, hasSecret: masked && entry.secretStatus[input.key] === true };
    });
    const modelCounts = { text: 0, image: 0, video: 0 };
    for (const m of entry.vendor.models) if (m.type in modelCounts) modelCounts[m.type] += 1;
    return {
      id: entry.id,
      name: text(entry.vendor.name),
      version: text(entry.vendor.version),
      description: text(entry.vendor.description),
      hint: text(entry.vendor.hint),
      website: websiteOf(entry, publicValues),
      sourceKind: entry.sourceKind,
      enabled: entry.enabled,
      configured: isEntryConfigured(entry, settings),
      canDelete: entry.sourceKind === 'user',
      inputs,
      modelCounts,
    };
  });
}

export interface ModelChoices {
  options: Array<{ value: string; label: string; removable: boolean; category?: string }>;
  placeholder: string;
  value: '';
}

export function siteModelChoices(registry: SiteRegistry, _settings: ApiSitesConfig, siteId: string, kind: ModelKind, custom: unknown): ModelChoices {
  const entry = registry.sites.find((s) => s.id === siteId);
  const customIds = new Set(normalizeCustomModels(custom).map((m) => m.modelName));
  const options = (entry?.vendor.models ?? [])
    .filter((m) => m.type === kind)
    .map((m) => ({
      value: m.modelName,
      label: text(m.name) || m.modelName,
      removable: customIds.has(m.modelName),
      ...(typeof m.category === 'string' ? { category: m.category } : {}),
    }));
  return { options, placeholder: options.length ? `${options.length} 个模型` : '暂无模型', value: '' };
}

const collator = new Intl.Collator('zh');

function modelOptions(registry: SiteRegistry, settings: ApiSitesConfig, kind: ModelKind): ModelOption[] {
  const entries = registry.sites
    .map((entry, i) => ({ entry, i }))
    .filter(({ entry }) => entry.enabled)
    .sort((a, b) => collator.compare(text(a.entry.vendor.name), text(b.entry.vendor.name)) || a.i - b.i);
  const out: ModelOption[] = [];
  for (const { entry } of entries) {
    const configured = isEntryConfigured(entry, settings);
    for (const m of entry.vendor.models) {
      if (m.type !== kind || (kind === 'video' && m.role === 'upscale')) continue;
      out.push({
        siteId: entry.id,
        modelName: m.modelName,
        label: `${text(entry.vendor.name)} / ${text(m.name) || m.modelName}`,
        ...(typeof m.category === 'string' ? { category: m.category } : {}),
        configured,
      });
    }
  }
  return out;
}

export const textModelOptions = (r: SiteRegistry, s: ApiSitesConfig) => modelOptions(r, s, 'text');
export const imageModelOptions = (r: SiteRegistry, s: ApiSitesConfig) => modelOptions(r, s, 'image');
export const videoModelOptions = (r: SiteRegistry, s: ApiSitesConfig) => modelOptions(r, s, 'video');

const asRef = (v: unknown): ModelRef | undefined =>
  isObject(v) && typeof v.siteId === 'string' && typeof v.modelName === 'string' ? { siteId: v.siteId, modelName: v.modelName } : undefined;

function findModel(registry: SiteRegistry, kind: ModelKind, ref: ModelRef | undefined): SiteModel | undefined {
  if (!ref) return undefined;
  const entry = registry.sites.find((s) => s.enabled && s.id === ref.siteId);
  return entry?.vendor.models.find((m) => m.type === kind && m.modelName === ref.modelName);
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export interface ImageModelParams {
  options: ModelOption[];
  selected?: ModelOption;
  sizes: string[];
  aspectRatios: string[];
  qualities: string[];
  defaultQuality?: string;
  backgrounds: string[];
  defaultBackground?: string;
  supportsMultiReference: boolean;
  maxReferenceImages?: number;
}

export function imageModelParams(registry: SiteRegistry, settings: ApiSitesConfig, ref?: ModelRef | null): ImageModelParams {
  const options = imageModelOptions(registry, settings);
  const chosen = ref ?? asRef(settings.activeModels.image);
  const selected = chosen && options.find((o) => o.siteId === chosen.siteId && o.modelName === chosen.modelName);
  const m: Obj = (selected && findModel(registry, 'image', chosen)) || {};
  const sizes = texts(m.sizes);
  const ratios = texts(m.aspectRatios);
  return {
    options,
    selected,
    sizes: sizes.length ? sizes : ['1K'],
    aspectRatios: ratios.length ? ratios : ['1:1'],
    qualities: texts(m.qualityLevels),
    defaultQuality: typeof m.defaultQuality === 'string' ? m.defaultQuality : undefined,
    backgrounds: texts(m.backgrounds),
    defaultBackground: typeof m.defaultBackground === 'string' ? m.defaultBackground : undefined,
    supportsMultiReference: texts(m.mode).includes('multiReference'),
    maxReferenceImages: typeof m.maxReferenceImages === 'number' ? m.maxReferenceImages : undefined,
  };
}

export interface VideoModelParams {
  options: ModelOption[];
  selected?: ModelOption;
  aspectRatios: string[];
  mode: unknown[];
  durations: number[];
  resolutions: string[];
  showAudio: boolean;
  audioForced: boolean;
}

export function videoParamsOfModel(m: Obj): Omit<VideoModelParams, 'options' | 'selected'> {
  const map = Array.isArray(m.durationResolutionMap) ? m.durationResolutionMap.filter(isObject) : [];
  const durations = [...new Set(map.flatMap((e) => (Array.isArray(e.duration) ? e.duration : [])).filter((d): d is number => typeof d === 'number'))].sort((a, b) => a - b);
  const resolutions = [...new Set(map.flatMap((e) => texts(e.resolution)))];
  const ratios = texts(m.aspectRatios);
  return {
    aspectRatios: ratios.length ? ratios : ['16:9', '9:16'],
    mode: Array.isArray(m.mode) ? [...m.mode] : [],
    durations,
    resolutions,
    showAudio: m.audio !== false,
    audioForced: m.audio === true,
  };
}

export function videoModelParams(registry: SiteRegistry, settings: ApiSitesConfig): VideoModelParams {
  const options = videoModelOptions(registry, settings);
  const chosen = asRef(settings.activeModels.video);
  const selected = chosen && options.find((o) => o.siteId === chosen.siteId && o.modelName === chosen.modelName);
  const m: Obj = (selected && findModel(registry, 'video', chosen)) || {};
  return { options, selected, ...videoParamsOfModel(m) };
}

// ---- the model bar's parameter rules ----------------------------------------

export interface ImageValues {
  size: string;
  aspectRatio: string;
  quality: string;
  background: string;
}

/** The image values brought in line with what the model offers; only the changed ones. */
export function alignImageValues(p: ImageModelParams, v: ImageValues): Partial<ImageValues> {
  const out: Partial<ImageValues> = {};
  if (!p.sizes.includes(v.size)) out.size = p.sizes[0]!;
  if (!p.aspectRatios.includes(v.aspectRatio)) out.aspectRatio = p.aspectRatios[0]!;
  const pick = (list: string[], value: string, preferred: string | undefined): string | undefined => {
    if (list.length === 0) return value ? '' : undefined;
    if (list.includes(value)) return undefined;
    return preferred && list.includes(preferred) ? preferred : list[0];
  };
  const quality = pick(p.qualities, v.quality, p.defaultQuality);
  if (quality !== undefined) out.quality = quality;
  const background = pick(p.backgrounds, v.background, p.defaultBackground);
  if (background !== undefined) out.background = background;
  return out;
}

export interface VideoValues {
  duration?: number;
  resolution: string;
  aspectRatio: string;
}

/** The video values brought in line; after a change of model the largest duration is chosen. */
export function alignVideoValues(
  p: Pick<VideoModelParams, 'durations' | 'resolutions' | 'aspectRatios'>,
  v: VideoValues,
  o: { modelChanged: boolean; comfy?: boolean },
): Partial<VideoValues> {
  const out: Partial<VideoValues> = {};
  if (p.durations.length && (o.modelChanged || v.duration === undefined || !p.durations.includes(v.duration))) {
    const largest = p.durations[p.durations.length - 1]!;
    if (largest !== v.duration) out.duration = largest;
  }
  if (p.resolutions.length && (o.modelChanged || !v.resolution || !p.resolutions.includes(v.resolution))) {
    const next = o.comfy && p.resolutions.includes('768p') ? '768p' : p.resolutions[0]!;
    if (next !== v.resolution) out.resolution = next;
  }
  if (p.aspectRatios.length && (!v.aspectRatio || !p.aspectRatios.includes(v.aspectRatio))) out.aspectRatio = p.aspectRatios[0]!;
  return out;
}

/** A video mode as the bar shows it: quota lists joined by "+". */
export const describeVideoModes = (mode: unknown[]): string =>
  mode.length ? mode.map((m) => (Array.isArray(m) ? m.join('+') : String(m))).join(' / ') : '未声明';

// ---- dragging settings cards ------------------------------------------------

export const DRAG_HOLD_MS = 240;
export const DRAG_SLOP_PX = 8;

/**
 * A press that becomes a drag once held still for 240 ms; moving more than
 * 8 px first abandons it. `onStart` runs when the drag begins.
 */
export function createDragPress(x: number, y: number, onStart: () => void) {
  let state: 'pending' | 'dragging' | 'abandoned' = 'pending';
  const timer = setTimeout(() => {
    if (state !== 'pending') return;
    state = 'dragging';
    onStart();
  }, DRAG_HOLD_MS);
  return {
    get state() {
      return state;
    },
    move(nx: number, ny: number) {
      if (state === 'pending' && Math.hypot(nx - x, ny - y) > DRAG_SLOP_PX) {
        state = 'abandoned';
        clearTimeout(timer);
      }
    },
    cancel() {
      clearTimeout(timer);
      state = 'abandoned';
    },
  };
}
