// From the chosen site and text model to a text provider: resolve the site in
// the registry, compute the thinking settings, fill the site's inputs, call
// its `textRequest` for a binding, and shape the provider the agent and the
// one-shot completion use. Nothing is cached: every call resolves again, so
// a changed key or model takes effect on the next call.
import type { ApiSitesConfig, ModelRef } from '@/shell/appConfig';
import { type Obj, isObject } from '@/shell/values';
import { ApiSiteRuntimeError, type SiteContext, instantiateSite } from '@/sites/compileSite';
import { type SiteHostOptions, buildSiteHost } from '@/sites/siteHost';
import { type RegistryEntry, type SiteModel, resolveSite } from '@/sites/siteRegistry';
import { effectiveInputValues, missingRequiredInputs } from '@/sites/siteInputs';
import { type SiteState, type SiteStateResolver, loadPageSiteState } from '@/sites/siteState';
import { TEXT_FACTORIES } from '@/sites/textFactories';
import { DEFAULT_CONTEXT_WINDOW, DEFAULT_MAX_TOKENS } from './contextWindow';
import { SUPPORTED_FACTORIES, type TextBindingLike } from './completion';
import { NO_MODEL_TEXT, TextSiteError, unsupportedFactoryText } from './errors';
import {
  type ThinkingLevelName,
  type ThinkingLevelOrOff,
  type ThinkingRequestFormat,
  type ThinkingSettings,
  thinkingSettings,
} from './thinking';
import { errorText } from '@/host';

let resolver: SiteStateResolver = loadPageSiteState;
let hostOptions: SiteHostOptions = {};

/** Replaces where the layer reads the registry and configuration (tests), and the site host's parts. */
export function setTextState(fn: SiteStateResolver | null, options: SiteHostOptions = {}): void {
  resolver = fn ?? loadPageSiteState;
  hostOptions = options;
}

export async function readTextState(): Promise<SiteState | null> {
  try {
    return (await resolver()) ?? null;
  } catch {
    return null;
  }
}

export interface TextProvider {
  siteId: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  input: string[];
  contextWindow: number;
  maxTokens: number;
  reasoning: boolean;
  thinkingLevel: ThinkingLevelOrOff;
  thinkingLevels: ThinkingLevelOrOff[];
  thinkingLevelMap: Record<ThinkingLevelName, string | null>;
  thinkingRequestFormat: ThinkingRequestFormat;
  chatTemplateKwargs?: Obj;
  headers?: Record<string, string>;
}

export function emptyProvider(): TextProvider {
  return {
    siteId: '',
    baseUrl: '',
    apiKey: '',
    model: '',
    input: ['text'],
    contextWindow: DEFAULT_CONTEXT_WINDOW,
    maxTokens: DEFAULT_MAX_TOKENS,
    reasoning: false,
    thinkingLevel: 'off',
    thinkingLevels: ['off'],
    thinkingLevelMap: thinkingSettings(null).levelMap,
    thinkingRequestFormat: 'openai',
  };
}

/** A resolved text model: its site, manifest model, thinking settings and binding. */
export interface ResolvedTextModel {
  entry: RegistryEntry;
  model: SiteModel;
  thinking: ThinkingSettings;
  binding: TextBindingLike;
  settings: Obj;
}

const positive = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : undefined);

export function activeTextRef(config: ApiSitesConfig): ModelRef | undefined {
  const ref = config.activeModels.text;
  return isObject(ref) && typeof ref.siteId === 'string' && typeof ref.modelName === 'string' && ref.siteId && ref.modelName
    ? { siteId: ref.siteId, modelName: ref.modelName }
    : undefined;
}

/** The text model of a site, or none. */
export function findTextModel(entry: RegistryEntry | undefined, modelName: string): SiteModel | undefined {
  return entry?.vendor.models.find((m) => m.type === 'text' && m.modelName === modelName);
}

function bindingError(siteName: string, e: unknown): TextSiteError {
  const message = e instanceof ApiSiteRuntimeError && e.summary ? e.summary : errorText(e);
  if (/key|密钥|令牌|token/i.test(message)) return new TextSiteError(`API 站点「${siteName}」未配置 API 密钥，请先在「API 设置」填写。`);
  return new TextSiteError(`API 站点「${siteName}」文本模型初始化失败：${message}`);
}

/** Resolves a site's text model to a binding; throws `TextSiteError` with the layer's texts. */
export async function resolveTextModel(
  state: SiteState,
  entry: RegistryEntry,
  model: SiteModel,
  explicitLevel?: unknown,
  signal?: AbortSignal,
): Promise<ResolvedTextModel> {
  const { config } = state;
  const siteName = entry.vendor.name;
  const saved = config.textModelSettings[`${entry.id}:${model.modelName}`];
  const settings: Obj = isObject(saved) ? saved : {};
  const thinking = thinkingSettings(model, { explicit: explicitLevel, saved: settings.thinkingLevel, last: config.lastThinkingLevel });
  const overrides = effectiveInputValues(entry.vendor, config.sites[entry.id], 'text', entry.secretValues);
  const missing = missingRequiredInputs(entry.vendor, overrides);
  if (missing.length) {
    throw new TextSiteError(`API 站点「${siteName}」未配置必填项（${missing.join('、')}），请先在「API 设置」填写 API 密钥。`);
  }
  const context: SiteContext = {
    signal,
    thinking: {
      enabled: thinking.enabled,
      level: thinking.level,
      effort: thinking.effort,
      legacyLevel: thinking.legacyLevel,
      requestFormat: thinking.requestFormat,
    },
    audit: { siteId: entry.id, siteName, modelType: 'text', modelName: model.modelName },
  };
  let raw: unknown;
  try {
    const host = buildSiteHost(context, { textFactories: TEXT_FACTORIES, ...hostOptions });
    const instance = await instantiateSite(entry.factory, { host, overrides, context });
    // Sites receive the legacy level as a number (0 to 3).
    raw = await instance.exports.textRequest(model, thinking.enabled, thinking.legacyLevel as unknown as string);
  } catch (e) {
    throw bindingError(siteName, e);
  }
  if (!isObject(raw)) throw bindingError(siteName, new Error('textRequest 未返回文本绑定'));
  const factory = typeof raw.factory === 'string' ? raw.factory : '';
  if (!SUPPORTED_FACTORIES.includes(factory)) throw new TextSiteError(unsupportedFactoryText(factory || String(raw.factory)));
  const baseUrl = typeof raw.baseUrl === 'string' ? raw.baseUrl.trim() : '';
  if (!baseUrl) throw new TextSiteError(`API 站点「${siteName}」未提供请求地址（baseUrl）。`);
  const binding: TextBindingLike = {
    factory,
    baseUrl,
    apiKey: typeof raw.apiKey === 'string' ? raw.apiKey : '',
    modelName: typeof raw.modelName === 'string' ? raw.modelName : model.modelName,
    ...(isObject(raw.headers) ? { headers: raw.headers as Record<string, string> } : {}),
    ...(isObject(raw.modelLimits) ? { modelLimits: raw.modelLimits as { maxOutputTokens?: number } } : {}),
  };
  return { entry, model, thinking, binding, settings };
}

export function providerOf(resolved: ResolvedTextModel): TextProvider {
  const { entry, model, thinking, binding, settings } = resolved;
  const limits = isObject(model.limits) ? model.limits : {};
  const input = Array.isArray(model.input) ? model.input.filter((x): x is string => typeof x === 'string') : [];
  return {
    siteId: entry.id,
    baseUrl: binding.baseUrl ?? '',
    apiKey: binding.apiKey ?? '',
    model: binding.modelName,
    input: input.length ? input : ['text'],
    contextWindow: positive(settings.contextWindow) ?? positive(limits.contextWindow) ?? DEFAULT_CONTEXT_WINDOW,
    maxTokens: positive(settings.maxTokens) ?? positive(limits.maxOutputTokens) ?? DEFAULT_MAX_TOKENS,
    reasoning: thinking.supportedLevels.length > 1,
    thinkingLevel: thinking.level,
    thinkingLevels: thinking.supportedLevels,
    thinkingLevelMap: thinking.levelMap,
    thinkingRequestFormat: thinking.requestFormat,
    ...(thinking.chatTemplateKwargs ? { chatTemplateKwargs: thinking.chatTemplateKwargs } : {}),
    ...(binding.headers && Object.keys(binding.headers).length ? { headers: { ...binding.headers } } : {}),
  };
}

/** The provider of a model reference (or the active model); the empty provider when nothing is chosen. */
export async function getTextProvider(ref?: ModelRef | null, explicitLevel?: unknown): Promise<TextProvider> {
  const state = await readTextState();
  if (!state) return emptyProvider();
  const target = ref && ref.siteId && ref.modelName ? ref : activeTextRef(state.config);
  if (!target) return emptyProvider();
  const entry = resolveSite(state.registry, target.siteId);
  const model = findTextModel(entry, target.modelName);
  if (!entry || !model) return emptyProvider();
  return providerOf(await resolveTextModel(state, entry, model, explicitLevel));
}

export const getActiveTextProvider = (): Promise<TextProvider> => getTextProvider(null);

/** The active provider for views: a resolution error gives the empty provider. */
export async function getActiveTextProviderForUi(): Promise<TextProvider> {
  try {
    return await getActiveTextProvider();
  } catch (e) {
    if (e instanceof TextSiteError) return emptyProvider();
    throw e;
  }
}

export { NO_MODEL_TEXT };
