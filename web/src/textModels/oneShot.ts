// The one-shot completion used by tools and other page code: a system text
// and a user text in, the answer text out, streamed, with the active text
// model or a given site and model.
import { resolveSite } from '@/sites/siteRegistry';
import { type CompletionOptions, requestCompletion } from './completion';
import { NO_MODEL_TEXT, TextSiteError, abortError } from './errors';
import { activeTextRef, findTextModel, readTextState, resolveTextModel } from './provider';

export interface CompleteTextOptions extends CompletionOptions {
  system: string;
  user: string;
  /** "off" or a level name; anything else means the model's default. */
  thinkingLevel?: string;
}

/** One completion with the active text model. */
export async function completeText(options: CompleteTextOptions): Promise<string> {
  return completeTextWithModel('', '', options);
}

/** One completion with a given site and model; without both ids the active model. */
export async function completeTextWithModel(siteId: string, modelName: string, options: CompleteTextOptions): Promise<string> {
  if (options.signal?.aborted) throw abortError();
  const state = await readTextState();
  const given = Boolean(siteId && modelName);
  if (!state) throw new TextSiteError(NO_MODEL_TEXT);
  const ref = given ? { siteId, modelName } : activeTextRef(state.config);
  if (!ref) throw new TextSiteError(NO_MODEL_TEXT);
  const entry = resolveSite(state.registry, ref.siteId);
  if (!entry) {
    if (!given) throw new TextSiteError(NO_MODEL_TEXT);
    throw new TextSiteError(`AI 站点「${ref.siteId}」未找到或已禁用，请检查「API 设置」后重试。`);
  }
  const model = findTextModel(entry, ref.modelName);
  if (!model) {
    if (!given) throw new TextSiteError(NO_MODEL_TEXT);
    throw new TextSiteError(`站点「${entry.vendor.name}」不支持模型「${ref.modelName}」，请重新在模型下拉里选择。`);
  }
  const resolved = await resolveTextModel(state, entry, model, options.thinkingLevel, options.signal);
  return requestCompletion(resolved.binding, options, resolved.thinking);
}
