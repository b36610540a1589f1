// The image of an asset card: the asset-image template with the work's style
// and world, the parent's image for derived cards, the card's own reference
// and the style image, retried on rate limits, stored as a new version.
import { beginRun } from '@/media/runlog';
import { imageSendLimit } from '@/media/compose';
import { renderAssetPrompt, withPromptAffixes, type AssetImageTemplate } from '@/media/assetTemplates';
import { loadStyleImage, styleImageDeclaration, styleImageWanted } from '@/media/styles';
import type { GenerationStyle } from '@/records/stylePresets';
import { humanizeError } from '@/shell/humanizeError';
import { isObject, trimmedText } from '@/shell/values';
import { type ImageConfig, executeActiveImage, normAspectRatio, normImageSize } from '@/sites/generateMedia';
import type { RunTrigger } from '@/media/runlog';
import type { Asset, ProjectRecord } from '@/records/projectRecord';
import { blobGet, blobSet } from '@/works/media/mediaStorage';
import { dataUriToBlob } from '@/works/media/mediaData';
import { assetMediaKey } from '@/works/media/mediaKeys';
import { findParentAsset, isDerivedAsset } from '@/works/parse/variants';
import { loadImageCapability, refOf, scopeOf, siteState } from './capability';
import { engineEnv } from './env';
import { isRateLimited, progressLabel } from './progress';
import { EngineError, extOfMime, isStopped, productTypeOfWork, readMediaDataUri, planIn, stopSignal } from './shared';
import { EMPTY_IMAGE_RESULT_TEXT, type ImageOverrides, NO_IMAGE_CHANNEL_TEXT, STOPPED_TEXT } from './types';
import { errorText } from '@/host';

export const PRODUCT_CARD_TEXT = '该商品卡使用立项产品图，不能生成覆盖';
export const NO_ASSET_PROMPT_TEXT = '该资产没有图片提示词或提示词字段';
export const RATE_LIMIT_WAIT_MS = 3000;
export const MAX_TRIES = 3;
export const PARENT_DECLARATION = (name: string): string =>
  `【父资产参考图声明】本次提交的参考图中第一张是父资产「${name}」的图：默认严格继承它的脸型、五官、发型、体型与整体比例作为身份基线；但本提示词的「出图描述」中若对某一部位（如发型、服饰、发饰、伤势、体态等）有明确描述，该部位以出图描述为最高优先级重新生成，父资产图仅作为其余部位的基线参考。`;

/** The image keys of the plan's products (e-commerce works). */
export function planProductImageKeys(work: ProjectRecord): Set<string> {
  const ecom = planIn(work).ecom;
  const out = new Set<string>();
  for (const p of isObject(ecom) && Array.isArray(ecom.products) ? ecom.products : []) {
    if (!isObject(p)) continue;
    for (const k of Array.isArray(p.imageKeys) ? p.imageKeys : []) if (trimmedText(k)) out.add(trimmedText(k));
    for (const i of Array.isArray(p.images) ? p.images : []) if (isObject(i) && trimmedText(i.key)) out.add(trimmedText(i.key));
  }
  return out;
}

function templateIdFor(asset: Asset, overrides: ImageOverrides, scopeTemplates: unknown): string {
  const perType = Object.keys(overrides).some((k) => k.startsWith('assetImageTemplateId.'));
  const given = perType ? trimmedText(overrides[`assetImageTemplateId.${asset.type}`]) : trimmedText(overrides.assetImageTemplateId);
  if (given) return given;
  return isObject(scopeTemplates) ? trimmedText(scopeTemplates[asset.type]) : '';
}

/** The lines "题材：…" and "项目补充：…" of the work's plan. */
function worldBackground(work: ProjectRecord): string {
  const plan = planIn(work);
  return [trimmedText(plan.genre) ? `题材：${trimmedText(plan.genre)}` : '', trimmedText(plan.notes) ? `项目补充：${trimmedText(plan.notes)}` : ''].filter(Boolean).join('\n');
}

const wrap = (prefix: string, e: unknown): EngineError => new EngineError(`${prefix}: ${e instanceof EngineError ? e.message : humanizeError(e)}`);

/** Generates the asset's image; throws an Error whose message is shown to the user. */
export async function generateAssetImage(
  asset: Asset,
  work: ProjectRecord,
  overrides: ImageOverrides = {},
  trigger: RunTrigger = 'manual',
  signal?: AbortSignal,
): Promise<void> {
  const productType = productTypeOfWork(work);
  if (productType === 'ecom' && asset.type === 'prop' && planProductImageKeys(work).has(trimmedText(asset.imageKey))) throw new EngineError(PRODUCT_CARD_TEXT);
  if (!trimmedText(asset.imagePrompt)) throw new EngineError(NO_ASSET_PROMPT_TEXT);
  if (signal?.aborted) throw new EngineError(STOPPED_TEXT);

  asset.status = 'pending';
  asset.err = '';
  const run = beginRun({ kind: 'asset', trigger, project: work, assetName: asset.name });
  const stop = stopSignal(signal);
  try {
    const state = await siteState();
    const scope = scopeOf(state?.config, 'asset');
    const ref = refOf({ siteId: overrides.imageSiteId, modelName: overrides.imageModelName }) ?? refOf(scope.model);
    const capability = await loadImageCapability(ref).catch(() => null);
    if (!capability) throw new EngineError(NO_IMAGE_CHANNEL_TEXT);
    run.setModel(capability.siteId, capability.modelName);

    // Reference images: the parent's, the card's own, the style image; cut to the model's count.
    const refs: Array<{ uri: string; from: 'parent' | 'own' | 'style' }> = [];
    let parentName = '';
    if (productType !== 'ecom' && isDerivedAsset(asset)) {
      const parent = findParentAsset(asset, work.assets);
      if (!parent) throw new EngineError('衍生资产的同类型父资产不存在，请先创建父资产');
      const key = trimmedText(parent.imageKey) || trimmedText(parent.refKey);
      if (!key) throw new EngineError(`父资产「${parent.name}」没有可用图片，请先生成或上传父资产图`);
      const uri = await readMediaDataUri(work.id, key);
      if (!uri) throw new EngineError(`父资产「${parent.name}」的图片无法读取，请重新上传或生成父资产图`);
      refs.push({ uri, from: 'parent' });
      parentName = parent.name;
    }
    const own = trimmedText(asset.refKey) ? await readMediaDataUri(work.id, trimmedText(asset.refKey)) : null;
    if (own) refs.push({ uri: own, from: 'own' });
    const style = (isObject(work.generationStyle) ? work.generationStyle : null) as Partial<GenerationStyle> | null;
    if (styleImageWanted(style, 'asset', capability.siteId)) {
      const img = await loadStyleImage(style, 'asset');
      if (img) refs.push({ uri: img, from: 'style' });
    }
    const limit = imageSendLimit(capability);
    const sent = limit === undefined ? refs : refs.slice(0, limit);
    const parentSent = sent.some((r) => r.from === 'parent');
    const styleSent = sent.some((r) => r.from === 'style');
    run.setRefs({
      total: sent.length,
      assets: parentSent ? [parentName] : [],
      style: styleSent,
      extraImages: sent.some((r) => r.from === 'own') ? 1 : 0,
    });

    const plan = planIn(work);
    const cfg = engineEnv().appConfig();
    const ratio = trimmedText(overrides.ratio) || (productType === 'comic' ? trimmedText(plan.aspectRatio) : '') || trimmedText(scope.aspectRatio) || trimmedText(plan.aspectRatio) || cfg.defaultAspectRatio || '9:16';
    const size = normImageSize(trimmedText(overrides.imageSize) || trimmedText(scope.size) || capability.sizes[0]);
    const quality = trimmedText(overrides.imageQuality) || trimmedText(overrides.quality) || trimmedText(scope.quality);
    const background = trimmedText(overrides.imageBackground) || trimmedText(overrides.background) || trimmedText(scope.background);
    const templateId = templateIdFor(asset, overrides, scope.assetImageTemplates);
    const rendered = await renderAssetPrompt(asset, style, {
      aspectRatio: ratio,
      worldBackground: worldBackground(work),
      templates: (cfg.userAssetImageTemplates ?? []) as Partial<AssetImageTemplate>[],
      templateId: templateId || null,
      styleReferenceAttached: styleSent,
    });
    const body = [rendered, parentSent ? PARENT_DECLARATION(parentName) : '', styleImageDeclaration(styleSent)].filter(Boolean).join('\n\n');
    const prompt = withPromptAffixes(body, cfg.assetPromptPrefix, cfg.assetPromptSuffix);
    const imageConfig: ImageConfig = {
      prompt,
      size,
      aspectRatio: normAspectRatio(ratio),
      ...(quality ? { quality } : {}),
      ...(background ? { background } : {}),
      ...(sent.length ? { referenceList: sent.map((r) => ({ type: 'image' as const, sourceType: 'base64', base64: r.uri })) } : {}),
    };
    run.setPrompt(prompt);
    run.setParams({ size, aspectRatio: imageConfig.aspectRatio, ...(quality ? { quality } : {}), ...(background ? { background } : {}) });
    run.stage('request');
    run.note('出图中');

    let first = '';
    try {
      for (let attempt = 1; ; attempt++) {
        try {
          const out = await executeActiveImage({
            imageConfig,
            modelRef: { siteId: capability.siteId, modelName: capability.modelName },
            signal: stop,
            resolveState: engineEnv().resolveState,
            ...(engineEnv().hostDeps ? { hostDeps: engineEnv().hostDeps } : {}),
            onProgress: (e) => {
              run.progress(e);
              run.note(progressLabel(e));
            },
          });
          first = (Array.isArray(out) ? out : [out]).map((x) => trimmedText(x)).find(Boolean) ?? '';
          break;
        } catch (e) {
          if (attempt >= MAX_TRIES || isStopped(signal) || !isRateLimited(humanizeError(e) + '\n' + errorText(e))) throw e;
          run.note(`限流退避，第 ${attempt}/2 次重试`);
          await engineEnv().sleep(RATE_LIMIT_WAIT_MS, stop);
          if (isStopped(signal)) throw new EngineError(STOPPED_TEXT);
        }
      }
      if (!first) throw new EngineError(EMPTY_IMAGE_RESULT_TEXT);
    } catch (e) {
      if (isStopped(signal)) throw new EngineError(STOPPED_TEXT);
      throw wrap('资产图生成请求失败', e);
    }
    const blob = dataUriToBlob(first);

    run.stage('save');
    let key: string;
    try {
      key = await assetMediaKey(work, asset, extOfMime(blob.type) || 'png');
    } catch (e) {
      throw wrap('资产图目标路径生成失败', e);
    }
    try {
      await blobSet(work.id, key, blob);
      const back = await blobGet(work.id, key);
      if (!back || back.size === 0) throw new EngineError(`写入后无法从项目目录读回：${key}`);
    } catch (e) {
      throw wrap('资产图写入项目目录失败', e);
    }
    const keys = (Array.isArray(asset.imageKeys) ? asset.imageKeys : []).filter((k) => trimmedText(k));
    if (trimmedText(asset.imageKey) && !keys.includes(trimmedText(asset.imageKey))) keys.push(trimmedText(asset.imageKey));
    keys.push(key);
    asset.imageKeys = keys;
    asset.imageKey = key;
    asset.status = 'done';
    asset.err = '';
    run.finish({ ok: true, outputKey: key });
  } catch (e) {
    const error = isStopped(signal) ? STOPPED_TEXT : e instanceof EngineError ? e.message : humanizeError(e);
    asset.status = 'error';
    asset.err = error;
    run.finish({ ok: false, error });
    throw new EngineError(error);
  }
}
