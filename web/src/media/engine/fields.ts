// Completing the fixed structured fields of an asset card through a text
// model: one request with the card's current values, the answer read back as
// bracketed tag blocks.
import { completeTextWithModel } from '@/textModels';
import { isObject, trimmedText } from '@/shell/values';
import type { Asset } from '@/records/projectRecord';
import { TYPE_WORDS } from '@/works/assets/assetList';
import { isDerivedAsset, variantBaseName, variantLabelOf } from '@/works/parse/variants';
import { engineEnv } from './env';
import { EngineError } from './shared';

/** A tag and where its value lives: a `promptProfile` key, or an asset field. */
interface FieldTag {
  tag: string;
  profile?: string;
  field?: 'role' | 'imagePrompt';
}

const ROLE: FieldTag = { tag: '一句话描述', field: 'role' };
const IMAGE_PROMPT: FieldTag = { tag: '出图描述', field: 'imagePrompt' };
const CULTURE: FieldTag = { tag: '文化背景', profile: 'culturalContext' };
const SILHOUETTE: FieldTag = { tag: '轮廓', profile: 'silhouette' };
const MOTIF: FieldTag = { tag: '标志母题', profile: 'signatureMotif' };
const COLOR: FieldTag = { tag: '色签', profile: 'colorSignature' };
const SCALE: FieldTag = { tag: '尺度', profile: 'scale' };
const CONDITION: FieldTag = { tag: '状态', profile: 'condition' };
const CONTINUITY: FieldTag = { tag: '连续规则', profile: 'continuityRules' };

export const ASSET_FIELD_TAGS: Record<string, FieldTag[]> = {
  character: [
    { tag: '身份与年龄', profile: 'ageRange' },
    { tag: '五官', profile: 'face' },
    { tag: '发型', profile: 'hair' },
    { tag: '体态', profile: 'body' },
    { tag: '服装', profile: 'costume' },
    { tag: '肤色', profile: 'skinTone' },
    SILHOUETTE,
    MOTIF,
    COLOR,
    CULTURE,
    CONTINUITY,
    { tag: '气质', profile: 'temperament' },
    ROLE,
    IMAGE_PROMPT,
  ],
  scene: [
    { tag: '空间结构', profile: 'sceneKeywords' },
    { tag: '视觉锚点', profile: 'visualKeywords' },
    { tag: '时间与光影', profile: 'lighting' },
    CULTURE,
    SILHOUETTE,
    MOTIF,
    COLOR,
    SCALE,
    CONDITION,
    CONTINUITY,
    ROLE,
    IMAGE_PROMPT,
  ],
  prop: [
    { tag: '外形结构', profile: 'appearance' },
    { tag: '材质颜色', profile: 'material' },
    SCALE,
    { tag: '剧情用途', profile: 'storyFunction' },
    CULTURE,
    MOTIF,
    COLOR,
    CONDITION,
    CONTINUITY,
    ROLE,
    IMAGE_PROMPT,
  ],
};

const TYPE_RULE: Record<string, string> = {
  character: '只设计角色本身，不得加入场景背景、瞬时剧情动作或内部引用规则。',
  scene: '只设计稳定可复用的环境，去掉人物、手持道具特写和瞬时剧情动作。',
  prop: '只设计单一道具，去掉人物、手持、多物体拼版和场景化背景。',
};
export const DERIVED_RULE = '这是同类型衍生资产：必须继承父资产的稳定身份、结构、尺度、文化事实和叙事功能，只按变化描述修改明确要求变化的部分。';
export const OUTPUT_RULE = '所有字段都必须提供非空内容。严格只输出下列标记块，不要解释、不要 JSON、不要代码块，也不要增加其他字段：';
export const NO_ANSWER_TEXT = '模型无返回';
export const NO_FIELDS_TEXT = '无法解析资产优化结果：未找到固定字段';

function currentValue(asset: Asset, t: FieldTag): string {
  if (t.field) return trimmedText(asset[t.field]);
  const profile = isObject(asset.promptProfile) ? asset.promptProfile : {};
  return trimmedText(profile[t.profile!]);
}

export function assetFieldsSystemText(asset: Asset): string {
  const tags = ASSET_FIELD_TAGS[asset.type] ?? [];
  return [
    `你是漫剧美术资产设计助手。请补全并优化当前${TYPE_WORDS[asset.type]}的固定结构化字段。`,
    TYPE_RULE[asset.type]!,
    ...(isDerivedAsset(asset) ? [DERIVED_RULE] : []),
    OUTPUT_RULE,
    ...tags.map((t) => `【${t.tag}】`),
  ].join('\n');
}

export function assetFieldsUserText(asset: Asset): string {
  const lines = [`类型：${TYPE_WORDS[asset.type]}`, `名称：${trimmedText(asset.name) || '（未命名）'}`];
  if (asset.type === 'character' && trimmedText(asset.gender)) lines.push(`性别：${trimmedText(asset.gender)}`);
  if (isDerivedAsset(asset)) {
    lines.push(`父资产：${variantBaseName(asset) || '（未填写）'}`);
    if (trimmedText(asset.parentAssetId)) lines.push(`父资产 ID：${trimmedText(asset.parentAssetId)}`);
    lines.push(`变化描述：${variantLabelOf(asset) || '（未填写）'}`);
  }
  for (const t of ASSET_FIELD_TAGS[asset.type] ?? []) lines.push(`现有${t.tag}：${currentValue(asset, t) || '（空）'}`);
  return lines.join('\n');
}

/** The value of each tag in the answer (text after 【tag】 up to the next 【 or the end). */
export function parseAssetFields(answer: string, tags: readonly FieldTag[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const t of tags) {
    const escaped = t.tag.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const m = new RegExp(`【\\s*${escaped}\\s*】([^【]*)`).exec(answer);
    if (m) out.set(t.tag, m[1]!.trim());
  }
  return out;
}

export interface CompleteFieldsOptions {
  siteId?: string;
  modelName?: string;
  maxTokens?: number;
  signal?: AbortSignal;
}

/** Fills the card's fixed fields through a text model; true when a value changed. Throws on failure. */
export async function completeAssetFields(asset: Asset, o: CompleteFieldsOptions = {}): Promise<boolean> {
  const tags = ASSET_FIELD_TAGS[asset.type];
  if (!tags) return false;
  const answer = await completeTextWithModel(trimmedText(o.siteId), trimmedText(o.modelName), {
    system: assetFieldsSystemText(asset),
    user: assetFieldsUserText(asset),
    thinkingLevel: 'minimal',
    ...(o.maxTokens ? { maxTokens: o.maxTokens } : {}),
    ...(o.signal ? { signal: o.signal } : {}),
    ...(engineEnv().hostDeps?.apiFetch ? { apiFetch: engineEnv().hostDeps!.apiFetch as never } : {}),
  });
  if (!trimmedText(answer)) throw new EngineError(NO_ANSWER_TEXT);
  const values = parseAssetFields(answer, tags);
  const found = tags.filter((t) => trimmedText(values.get(t.tag)));
  if (found.length === 0) throw new EngineError(NO_FIELDS_TEXT);
  const missing = tags.filter((t) => !trimmedText(values.get(t.tag)));
  if (missing.length) throw new EngineError(`资产优化结果缺少必需字段：${missing.map((t) => t.tag).join('、')}`);
  let changed = false;
  const profile = (isObject(asset.promptProfile) ? { ...asset.promptProfile } : {}) as Record<string, unknown>;
  for (const t of tags) {
    const v = values.get(t.tag)!;
    if (t.field) {
      if (trimmedText(asset[t.field]) !== v) changed = true;
      asset[t.field] = v;
    } else {
      if (trimmedText(profile[t.profile!]) !== v) changed = true;
      profile[t.profile!] = v;
    }
  }
  asset.promptProfile = profile;
  return changed;
}
