// The one door from the page to generated media: resolve a model reference to
// a registry entry, check the request against the model's declared
// capabilities, fill inputs and secrets, call a fresh site instance (video
// through the per-model concurrency gate) and check that the answer is a data
// URI of the right kind. Queries fetch the results of earlier tasks. The
// pseudo-site "_comfyui" goes to ComfyUI workflow execution instead.
import type { ApiSitesConfig, ModelRef } from '@/shell/appConfig';
import { type Obj, isObject } from '@/shell/values';
import { ApiSiteRuntimeError, type SiteContext, type SiteProgress, instantiateSite } from './compileSite';
import { withSlot } from './concurrencyGate';
import { type RegistryEntry, type SiteModel, type SiteRegistry, resolveSite } from './siteRegistry';
import { type SiteHostOptions, buildSiteHost } from './siteHost';
import { effectiveInputValues, missingRequiredInputs } from './siteInputs';
import { type SiteState, type SiteStateResolver, loadPageSiteState } from './siteState';
import { fetchTaskResult } from './taskResult';
import { TEXT_FACTORIES } from './textFactories';
import { errorText } from '@/host';

export class MediaSiteError extends Error {
  readonly siteId: string;
  readonly modelName: string;
  readonly sitePassthrough: boolean;
  constructor(message: string, siteId = '', modelName = '', sitePassthrough = false) {
    super(message);
    this.name = 'MediaSiteError';
    this.siteId = siteId;
    this.modelName = modelName;
    this.sitePassthrough = sitePassthrough;
  }
}

export type MediaKind = 'image' | 'video';

export interface MediaReference {
  type: 'image' | 'video' | 'audio';
  sourceType?: string;
  base64?: string;
  [field: string]: unknown;
}

export interface ImageConfig extends Obj {
  prompt: string;
  size: string;
  aspectRatio: string;
  referenceList?: MediaReference[];
}

export interface VideoConfig extends Obj {
  prompt: string;
  duration: number;
  resolution: string;
  aspectRatio: string;
  audio?: boolean;
  referenceList?: MediaReference[];
  mode?: unknown;
}

interface CallOptions {
  signal?: AbortSignal;
  /** Video only: pass a data URI of another media type through; the caller judges the type. */
  anyMediaType?: boolean;
  onProgress?: (progress: SiteProgress) => void;
  hostDeps?: SiteHostOptions;
}

export const NOT_READY_TEXT = 'API 站点尚未就绪，请稍后重试或在「API 设置」检查站点。';
export const COMFY_SITE_ID = '_comfyui';
export const COMFY_WORKFLOW_GONE_TEXT = '所选 ComfyUI 工作流已不存在，请到「ComfyUI」设置页重新选择。';
const MAX_PASSTHROUGH = 400;

const KIND_TEXT = {
  image: { none: '当前未选择图片模型，请先在「API 设置」选择。', noSite: '图片站点不存在或未启用：', noModel: '站点未声明图片模型：' },
  video: { none: '当前未选择视频模型，请先在「API 设置」选择。', noSite: '视频站点不存在或未启用：', noModel: '站点未声明视频模型：' },
} as const;

export function normImageSize(value: unknown): string {
  const v = typeof value === 'string' ? value.trim().toUpperCase() : '';
  return ['1K', '2K', '3K', '4K'].includes(v) ? v : '2K';
}

export function normAspectRatio(value: unknown): string {
  const v = typeof value === 'string' ? value.trim() : '';
  return /^\d+:\d+$/.test(v) ? v : '9:16';
}

const DATA_URI = { image: /^data:image\/[^;,]+;base64,/i, video: /^data:video\/[^;,]+;base64,/i };
export const isDataUri = (kind: MediaKind, value: unknown): value is string => typeof value === 'string' && DATA_URI[kind].test(value);
const MEDIA_DATA_URI = /^data:[a-z]+\/[^;,]+;base64,/i;

// ---- ComfyUI routing -------------------------------------------------------

export interface ComfyProgress {
  phase?: string;
  message?: string;
}

export interface ComfyRunOptions {
  workflowId: string;
  values: Record<string, unknown>;
  signal?: AbortSignal;
  onProgress?: (progress: ComfyProgress) => void;
  durationSeconds?: number;
  aspectRatio?: string;
  resolution?: string;
  mediaFiles?: Array<{ type: string; dataUri: string }>;
  kind: MediaKind;
}

export type ComfyRunner = (options: ComfyRunOptions) => Promise<string[]>;

// The ComfyUI module registers its runner when it loads; without one, a
// "_comfyui" model names a workflow that cannot exist here.
let comfyRunner: ComfyRunner | null = null;
export function setComfyRunner(runner: ComfyRunner | null): void {
  comfyRunner = runner;
}

/** The built-in workflow id of old records is read as its successor. */
export const aliasWorkflowId = (id: string): string => (id === 'u07-omni-ref' ? 'u17-omni-ref' : id);

export function mapComfyProgressToSite(progress: ComfyProgress, kind: MediaKind): SiteProgress {
  const phase = progress?.phase;
  if (phase === 'queue' || phase === 'run') return { phase: 'poll', message: kind === 'video' ? '视频生成' : progress.message || '正在生成' };
  if (phase === 'download') return { phase: 'download', message: progress.message };
  return { phase: 'submit', message: progress?.message || '提交请求' };
}

function mediaFilesOf(refs: readonly MediaReference[] | undefined, types: readonly string[]): Array<{ type: string; dataUri: string }> {
  return (refs ?? [])
    .filter((r) => isObject(r) && r.sourceType === 'base64' && typeof r.base64 === 'string' && r.base64 !== '' && types.includes(r.type))
    .map((r) => ({ type: r.type, dataUri: r.base64 as string }));
}

async function runComfy(kind: MediaKind, modelName: string, config: ImageConfig | VideoConfig, o: CallOptions): Promise<string[]> {
  if (!comfyRunner) throw new MediaSiteError(COMFY_WORKFLOW_GONE_TEXT, COMFY_SITE_ID, modelName);
  const base: ComfyRunOptions = {
    kind,
    workflowId: aliasWorkflowId(modelName),
    values: { positivePrompt: config.prompt },
    signal: o.signal,
    onProgress: (p) => o.onProgress?.(mapComfyProgressToSite(p, kind)),
  };
  if (kind === 'video') {
    const v = config as VideoConfig;
    Object.assign(base, {
      durationSeconds: v.duration,
      aspectRatio: v.aspectRatio,
      resolution: v.resolution,
      mediaFiles: mediaFilesOf(v.referenceList, ['image', 'video', 'audio']),
    });
  } else {
    // Image workflows get their reference pictures too, so a workflow with an
    // image binding uses what the user attached (the runner applies its limits).
    base.mediaFiles = mediaFilesOf(config.referenceList, ['image']);
  }
  try {
    return await comfyRunner(base);
  } catch (e) {
    throw comfyFailure(e, modelName, o.signal);
  }
}

/**
 * A cancelled ComfyUI job reaches the caller as an abort, so callers stop
 * quietly; any other failure as a `MediaSiteError` carrying the runner's text.
 */
function comfyFailure(e: unknown, modelName: string, signal: AbortSignal | undefined): unknown {
  if (e instanceof MediaSiteError) return e;
  const name = isObject(e) ? (e as { name?: unknown; kind?: unknown }) : {};
  if (name.name === 'AbortError') return e;
  if (signal?.aborted || (name.name === 'ComfyUIError' && name.kind === 'aborted')) {
    const reason: unknown = signal?.reason;
    return isObject(reason) && (reason as { name?: unknown }).name === 'AbortError' ? reason : new DOMException('已取消', 'AbortError');
  }
  const message = errorText(e).slice(0, MAX_PASSTHROUGH);
  return new MediaSiteError(message, COMFY_SITE_ID, modelName, true);
}

// ---- checks ----------------------------------------------------------------

function modelOf(entry: RegistryEntry, kind: MediaKind, modelName: string): SiteModel | undefined {
  return entry.vendor.models.find((m) => m.type === kind && m.modelName === modelName);
}

function resolveEntry(registry: SiteRegistry, kind: MediaKind, ref: ModelRef): { entry: RegistryEntry; model: SiteModel } {
  const t = KIND_TEXT[kind];
  const entry = resolveSite(registry, ref.siteId);
  if (!entry) throw new MediaSiteError(t.noSite + ref.siteId, ref.siteId, ref.modelName);
  const model = modelOf(entry, kind, ref.modelName);
  if (!model) throw new MediaSiteError(t.noModel + ref.modelName, entry.id, ref.modelName);
  return { entry, model };
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Refuses an image request outside the model's declared capabilities. */
export function checkImageRequest(model: Obj, config: ImageConfig): string | null {
  const name = String(model.modelName);
  const n = list(config.referenceList).length;
  const mode = n === 0 ? 'text' : n === 1 ? 'singleImage' : 'multiReference';
  if (!list(model.mode).includes(mode)) return `模型 ${name} 不支持「${mode}」模式（当前 ${n} 张参考图）。`;
  const max = model.maxReferenceImages;
  if (n > 1 && typeof max === 'number' && Number.isFinite(max) && max < n) return `模型 ${name} 参考图数量 ${n} 超过上限 ${max}。`;
  const sizes = list(model.sizes);
  if (sizes.length && !sizes.includes(config.size)) return `模型 ${name} 不支持尺寸 ${config.size}（可选：${sizes.join('/')}）。`;
  const ratios = list(model.aspectRatios);
  if (ratios.length && !ratios.includes(config.aspectRatio)) return `模型 ${name} 不支持画幅 ${config.aspectRatio}（可选：${ratios.join('/')}）。`;
  return null;
}

/** Whether one video mode accepts the counted references. */
export function videoModeAccepts(mode: unknown, c: { image: number; video: number; audio: number }): boolean {
  const total = c.image + c.video + c.audio;
  if (Array.isArray(mode)) {
    const quota: Record<string, number> = {};
    for (const q of mode) {
      const m = typeof q === 'string' ? /^(image|video|audio)Reference:(\d+)$/.exec(q) : null;
      if (m) quota[m[1]!] = Number(m[2]);
    }
    return (['image', 'video', 'audio'] as const).every((k) => c[k] === 0 || (quota[k] ?? 0) >= c[k]);
  }
  const onlyImages = c.video === 0 && c.audio === 0;
  switch (mode) {
    case 'text': return total === 0;
    case 'singleImage': return c.image === 1 && total === 1;
    case 'startFrameOptional': return onlyImages && c.image <= 1;
    case 'endFrameOptional': return onlyImages && c.image <= 2;
    case 'startEndRequired': return c.image === 2 && total === 2;
    default: return false;
  }
}

/** Refuses a video request outside the model's declared capabilities. */
export function checkVideoRequest(model: Obj, config: VideoConfig): string | null {
  const name = String(model.modelName);
  const counts = { image: 0, video: 0, audio: 0 };
  for (const r of list(config.referenceList)) {
    if (isObject(r) && (r.type === 'image' || r.type === 'video' || r.type === 'audio')) counts[r.type] += 1;
  }
  const total = list(config.referenceList).length;
  if (!list(model.mode).some((m) => videoModeAccepts(m, counts))) return `模型 ${name} 的可用模式不接受当前参考素材组合（${total} 项）。`;
  const fits = list(model.durationResolutionMap).some(
    (e) => isObject(e) && list(e.duration).includes(config.duration) && list(e.resolution).includes(config.resolution),
  );
  if (!fits) return `模型 ${name} 不支持 时长${config.duration}s / 分辨率${config.resolution} 组合。`;
  if (config.audio === true && model.audio === false) return `模型 ${name} 不支持音频。`;
  return null;
}

/** The call's input values; refuses when a required input is blank. */
function callInputs(entry: RegistryEntry, config: ApiSitesConfig, kind: MediaKind): Record<string, string> {
  const overrides = effectiveInputValues(entry.vendor, config.sites[entry.id], kind, entry.secretValues);
  const missing = missingRequiredInputs(entry.vendor, overrides);
  if (missing.length) {
    throw new MediaSiteError(`API 站点「${entry.vendor.name}」未配置必填项（${missing.join('、')}），请先在「API 设置」填写。`, entry.id, '');
  }
  return overrides;
}

function newInstance(entry: RegistryEntry, model: SiteModel, kind: MediaKind, overrides: Record<string, string>, o: CallOptions) {
  const context: SiteContext = {
    signal: o.signal,
    onProgress: o.onProgress,
    audit: { siteId: entry.id, siteName: entry.vendor.name, modelType: kind, modelName: model.modelName },
  };
  const host = buildSiteHost(context, { textFactories: TEXT_FACTORIES, ...(o.hostDeps ?? {}) });
  return instantiateSite(entry.factory, { host, overrides, context });
}

/** Aborts and our own errors pass; anything else becomes a site-passthrough error. */
export function toMediaError(e: unknown, siteId: string, modelName: string): unknown {
  if (e instanceof MediaSiteError) return e;
  if (isObject(e) && (e as { name?: unknown }).name === 'AbortError') return e;
  let message = e instanceof ApiSiteRuntimeError && e.summary ? e.summary : errorText(e);
  message = message.slice(0, MAX_PASSTHROUGH);
  return new MediaSiteError(message, siteId, modelName, true);
}

async function guarded<T>(siteId: string, modelName: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    throw toMediaError(e, siteId, modelName);
  }
}

function imageList(result: unknown, empty: string, bad: string, siteId: string, modelName: string): string[] {
  const items = (Array.isArray(result) ? result : [result]).map((v) => (v === null || v === undefined ? '' : String(v).trim())).filter((v) => v !== '');
  if (items.length === 0) throw new MediaSiteError(empty, siteId, modelName);
  if (!items.every((v) => isDataUri('image', v))) throw new MediaSiteError(bad, siteId, modelName);
  return items;
}

const activeRef = (config: ApiSitesConfig, kind: MediaKind): ModelRef | undefined => {
  const ref = config.activeModels[kind];
  return isObject(ref) && typeof ref.siteId === 'string' && typeof ref.modelName === 'string' && ref.siteId && ref.modelName
    ? { siteId: ref.siteId, modelName: ref.modelName }
    : undefined;
};

// ---- generation ------------------------------------------------------------

export interface ExecuteImageOptions extends CallOptions {
  registry: SiteRegistry;
  config: ApiSitesConfig;
  imageConfig: ImageConfig;
}

export interface ExecuteVideoOptions extends CallOptions {
  registry: SiteRegistry;
  config: ApiSitesConfig;
  videoConfig: VideoConfig;
}

export async function executeImage(o: ExecuteImageOptions): Promise<string[]> {
  const ref = activeRef(o.config, 'image');
  if (!ref) throw new MediaSiteError(KIND_TEXT.image.none);
  const { entry, model } = resolveEntry(o.registry, 'image', ref);
  const refusal = checkImageRequest(model, o.imageConfig);
  if (refusal) throw new MediaSiteError(refusal, entry.id, model.modelName);
  const overrides = callInputs(entry, o.config, 'image');
  const result = await guarded(entry.id, model.modelName, async () => (await newInstance(entry, model, 'image', overrides, o)).exports.imageRequest(o.imageConfig, model));
  return imageList(result, '图片生成结果为空。', '图片生成结果不是合法的 data:image Data URI。', entry.id, model.modelName);
}

export async function executeVideo(o: ExecuteVideoOptions): Promise<string> {
  const ref = activeRef(o.config, 'video');
  if (!ref) throw new MediaSiteError(KIND_TEXT.video.none);
  const { entry, model } = resolveEntry(o.registry, 'video', ref);
  const refusal = checkVideoRequest(model, o.videoConfig);
  if (refusal) throw new MediaSiteError(refusal, entry.id, model.modelName);
  const overrides = callInputs(entry, o.config, 'video');
  const call = () => guarded(entry.id, model.modelName, async () => (await newInstance(entry, model, 'video', overrides, o)).exports.videoRequest(o.videoConfig, model));
  const limit = model.maxConcurrentGenerations;
  const result = typeof limit === 'number' && limit > 0 ? await withSlot(`${entry.id}:${model.modelName}`, limit, o.signal, call) : await call();
  const text = typeof result === 'string' ? result.trim() : '';
  if (!isDataUri('video', text) && !(o.anyMediaType && MEDIA_DATA_URI.test(text))) {
    throw new MediaSiteError('视频生成结果不是合法的 data:video Data URI。', entry.id, model.modelName);
  }
  return text;
}

// ---- with the page's own state ---------------------------------------------

interface ActiveOptions extends CallOptions {
  modelRef?: ModelRef;
  resolveState?: SiteStateResolver;
}

async function stateOf(resolve: SiteStateResolver | undefined): Promise<SiteState> {
  let state: SiteState | null | undefined;
  try {
    state = await (resolve ?? loadPageSiteState)();
  } catch {
    state = null;
  }
  if (!state) throw new MediaSiteError(NOT_READY_TEXT);
  return state;
}

const withModel = (config: ApiSitesConfig, kind: MediaKind, ref: ModelRef | undefined): ApiSitesConfig =>
  ref ? { ...config, activeModels: { ...config.activeModels, [kind]: { siteId: ref.siteId, modelName: ref.modelName } } } : config;

export async function executeActiveImage(o: ActiveOptions & { imageConfig: ImageConfig }): Promise<string[]> {
  const state = await stateOf(o.resolveState);
  const ref = o.modelRef ?? activeRef(state.config, 'image');
  if (ref?.siteId === COMFY_SITE_ID) return runComfy('image', ref.modelName, o.imageConfig, o);
  return executeImage({ ...o, registry: state.registry, config: withModel(state.config, 'image', o.modelRef) });
}

export async function executeActiveVideo(o: ActiveOptions & { videoConfig: VideoConfig }): Promise<string> {
  const state = await stateOf(o.resolveState);
  const ref = o.modelRef ?? activeRef(state.config, 'video');
  if (ref?.siteId === COMFY_SITE_ID) {
    const [first] = await runComfy('video', ref.modelName, o.videoConfig, o);
    if (!first) throw new MediaSiteError('ComfyUI 没有返回视频产物。', COMFY_SITE_ID, ref.modelName);
    return first;
  }
  return executeVideo({ ...o, registry: state.registry, config: withModel(state.config, 'video', o.modelRef) });
}

// ---- queries ---------------------------------------------------------------

export interface QueryOptions extends ActiveOptions {
  modelRef: ModelRef;
  taskId?: string;
  queryUrl?: string;
  queryAuth?: SiteProgress['queryAuth'];
}

async function query(kind: MediaKind, o: QueryOptions): Promise<unknown> {
  const state = await stateOf(o.resolveState);
  const { entry, model } = resolveEntry(state.registry, kind, o.modelRef);
  const taskId = (o.taskId ?? '').trim();
  const queryUrl = (o.queryUrl ?? '').trim();
  if (!taskId && !queryUrl && entry.id !== 'dreamina') throw new MediaSiteError('缺少可查询的任务 ID。', entry.id, model.modelName);
  const overrides = callInputs(entry, state.config, kind);
  return guarded(entry.id, model.modelName, async () => {
    const instance = await newInstance(entry, model, kind, overrides, o);
    const own = kind === 'image' ? instance.exports.queryImage : instance.exports.queryVideo;
    if (own && taskId) return own(taskId, model);
    const stored = entry.secretValues.apiKey;
    const fallback = isObject(entry.vendor.inputValues) ? entry.vendor.inputValues.apiKey : undefined;
    const apiKey = (typeof stored === 'string' ? stored : typeof fallback === 'string' ? fallback : '').trim();
    return fetchTaskResult({
      fetch: instance.host.fetch as (url: string, init?: RequestInit) => Promise<Response>,
      kind,
      taskId,
      queryUrl,
      queryAuth: o.queryAuth,
      signal: o.signal,
      siteId: entry.id,
      apiKey,
    });
  });
}

export async function executeQueryImage(o: QueryOptions): Promise<string[]> {
  const result = await query('image', o);
  return imageList(result, '取回的图片为空。', '取回的图片不是合法的 data:image Data URI。', o.modelRef.siteId, o.modelRef.modelName);
}

export async function executeQueryVideo(o: QueryOptions): Promise<string> {
  const result = await query('video', o);
  const text = typeof result === 'string' ? result.trim() : '';
  if (!isDataUri('video', text)) throw new MediaSiteError('取回的视频不是合法的 data:video Data URI。', o.modelRef.siteId, o.modelRef.modelName);
  return text;
}
