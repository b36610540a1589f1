// E-commerce product drafts: the JSON a production sub-agent delivers for one
// product (its asset cards and its shot), where it is stored, and committing
// it into the work's production area with every check done before anything
// changes.
import { isObject, trimmedText } from '@/shell/values';
import { productsOf } from '@/records/products';
import { planOf, setPlanOf } from '@/records/workPlan';
import { upsertAssets, upsertShots, resolveEpisodeId } from '@/works/patch';
import { productTypeOf, shotNumberOf, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { cleanName } from '@/works/outputs/steps';

export const DRAFT_FOLDER = '06_广告部/06_产品草稿';
const ASSET_TYPES = ['character', 'scene', 'prop'];

export interface DraftAsset {
  type: string;
  name: string;
  role: string;
  imagePrompt: string;
  aliases?: string[];
}

export interface DraftShot {
  content: string;
  scriptContent: string;
  description: string;
  duration?: unknown;
  characters?: string[];
  sceneProps?: string[];
  refIds?: string[];
  location?: string;
  shotType?: string;
  cameraMovement?: string;
}

export interface ProductDraft {
  productId: string;
  productName: string;
  assets: DraftAsset[];
  shot: DraftShot;
}

/** The JSON object in a draft text (inside a code fence when there is one). */
export function draftObject(text: string): Record<string, unknown> {
  const t = String(text ?? '').trim();
  if (!t) throw new Error('草稿为空：子代理结果里没有 JSON');
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(t);
  const body = fence ? fence[1]! : t;
  const a = body.indexOf('{');
  const b = body.lastIndexOf('}');
  if (a < 0 || b <= a) throw new Error('草稿不是 JSON 对象：需要 productId / assets / shot');
  let v: unknown;
  try {
    v = JSON.parse(body.slice(a, b + 1));
  } catch {
    throw new Error('草稿 JSON 无法解析');
  }
  if (!isObject(v)) throw new Error('草稿 JSON 必须是对象');
  return v;
}

const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');

/** A draft with every field checked; throws the first problem. */
export function parseProductDraft(raw: string): ProductDraft {
  const v = draftObject(raw);
  const productId = trimmedText(v.productId);
  if (!productId) throw new Error('草稿缺少 productId');
  if (!Array.isArray(v.assets)) throw new Error('草稿 assets 必须是数组');
  const assets: DraftAsset[] = v.assets.map((a, i) => {
    if (!isObject(a)) throw new Error(`assets[${i}] 必须是对象`);
    const type = trimmedText(a.type);
    if (!ASSET_TYPES.includes(type)) throw new Error(`assets[${i}].type 必须是 character/scene/prop`);
    const out: DraftAsset = { type, name: trimmedText(a.name), role: trimmedText(a.role), imagePrompt: trimmedText(a.imagePrompt) };
    for (const k of ['name', 'role', 'imagePrompt'] as const) if (!out[k]) throw new Error(`assets[${i}].${k} 不能为空`);
    if (isTextList(a.aliases)) out.aliases = a.aliases.map((x) => x.trim()).filter(Boolean);
    return out;
  });
  if (!assets.some((a) => a.type === 'prop')) throw new Error('草稿 assets 至少要有一张商品卡（type=prop）');
  const rawShot = v.shot !== undefined ? v.shot : Array.isArray(v.shots) ? v.shots[0] : undefined;
  if (rawShot === undefined || rawShot === null) throw new Error('草稿缺少 shot 对象');
  if (!isObject(rawShot)) throw new Error('shot 必须是对象');
  const shot: DraftShot = { content: trimmedText(rawShot.content), scriptContent: trimmedText(rawShot.scriptContent), description: trimmedText(rawShot.description) };
  for (const k of ['content', 'scriptContent', 'description'] as const) if (!shot[k]) throw new Error(`shot.${k} 不能为空`);
  for (const k of ['characters', 'sceneProps', 'refIds'] as const) {
    if (rawShot[k] === undefined) continue;
    if (!isTextList(rawShot[k])) throw new Error('shot 的 characters / sceneProps / refIds 必须是字符串数组');
    shot[k] = (rawShot[k] as string[]).map((x) => x.trim()).filter(Boolean);
  }
  if (rawShot.duration !== undefined) shot.duration = rawShot.duration;
  for (const k of ['location', 'shotType', 'cameraMovement'] as const) if (trimmedText(rawShot[k])) shot[k] = trimmedText(rawShot[k]);
  return { productId, productName: trimmedText(v.productName) || productId, assets, shot };
}

/** Where a product's draft is stored, and its stored text; the product id is cleaned too, so it cannot leave the folder. */
export function normalizeProductDraft(draftText: string, fallbackProductId: string): { productId: string; rel: string; body: string } {
  const v = draftObject(draftText);
  const productId = trimmedText(v.productId) || trimmedText(fallbackProductId);
  if (!productId) throw new Error('草稿缺少 productId');
  const name = cleanName(trimmedText(v.productName) || productId, 40) || '未命名';
  const idPart = cleanName(productId, 40) || '未命名';
  return { productId, rel: `outputs/${DRAFT_FOLDER}/${idPart}-${name}.json`, body: JSON.stringify({ ...v, productId }, null, 2) + '\n' };
}

export interface CommitResult {
  productId: string;
  epIndex: number;
  assets: { added: number; updated: number };
  shots: { added: number; updated: number };
  episodeId: string;
}

/**
 * Commits a draft into the work. Everything is done on a copy and checked;
 * only a copy that passed replaces the work's cards and shots.
 */
export function commitProductDraft(work: ProjectRecord, draft: ProductDraft): CommitResult {
  const plan = planOf(work);
  const products = productsOf(plan?.ecom);
  const product = products.find((p) => p.id === draft.productId);
  if (!product) throw new Error(`草稿 productId「${draft.productId}」不在立项产品清单里，生成区未修改`);
  const copy = structuredClone({ assets: work.assets, shots: work.shots, voiceProfiles: work.voiceProfiles, episodes: work.episodes, currentEpisodeId: work.currentEpisodeId, productType: work.productType }) as ProjectRecord;
  if (plan) setPlanOf(copy, structuredClone(plan));
  copy.id = work.id;
  copy.name = work.name;
  const episodeId = resolveEpisodeId(copy);
  const inEpisode = (s: Shot) => (s.episodeId || copy.episodes?.[0]?.id || '') === episodeId;
  const existing = copy.shots.find((s) => inEpisode(s) && s.productId === draft.productId);
  const epIndex = existing ? shotNumberOf(existing) : copy.shots.filter(inEpisode).reduce((m, s) => Math.max(m, shotNumberOf(s)), 0) + 1;

  const assetResult = upsertAssets(copy, draft.assets.map((a) => ({ ...a })));
  const image = Array.isArray(product.imageKeys) ? product.imageKeys[0] : undefined;
  if (image) {
    for (const a of draft.assets.filter((x) => x.type === 'prop')) {
      const card = copy.assets.find((c) => c.type === 'prop' && c.name === a.name);
      if (card && !card.imageKey) card.imageKey = image;
    }
  }
  const refs = (draft.shot.refIds ?? []).map((ref) => {
    if (copy.assets.some((a) => a.id === ref)) return ref;
    const named = copy.assets.filter((a) => a.name === ref);
    if (named.length > 1) throw new Error(`资产名「${ref}」对应 ${named.length} 张卡，请改用资产 id`);
    return named[0]?.id ?? ref;
  });
  if (refs.length === 0) throw new Error('草稿 shot.refIds 不能为空：至少引用本产品商品卡');
  const unknown = refs.filter((r) => !copy.assets.some((a) => a.id === r));
  if (unknown.length) throw new Error(`草稿 refIds 未命中资产库：${unknown.join('、')}`);
  const { refIds: _refs, ...shotFields } = draft.shot;
  const shotResult = upsertShots(copy, episodeId, [{ ...shotFields, refIds: refs, productId: draft.productId, epIndex }]);
  if (!copy.shots.some((s) => inEpisode(s) && s.productId === draft.productId)) throw new Error('草稿写入后未找到对应分镜，生成区状态异常');
  work.assets = copy.assets;
  work.shots = copy.shots;
  if (copy.voiceProfiles) work.voiceProfiles = copy.voiceProfiles;
  return {
    productId: draft.productId,
    epIndex,
    assets: { added: assetResult.added, updated: assetResult.updated },
    shots: { added: shotResult.added, updated: shotResult.updated },
    episodeId,
  };
}

export const isEcomWork = (work: ProjectRecord): boolean => productTypeOf(work) === 'ecom';
