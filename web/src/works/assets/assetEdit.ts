// The asset editor's rules: the editable fields of a card, how they are
// written back (names, importance, variant facts, prompt fields), the parent
// choices, and keeping a character's voice profile in step with its card.
import { planOf, type PlanHolder } from '@/records/workPlan';
import { isObject } from '@/shell/values';
import { type Asset, type ProjectRecord, emptyAsset, isComicRecord } from '@/records/projectRecord';
import { upsertVoiceProfiles } from '../patch/shotPatch';
import { autoParentReference, variantBaseName, variantLabelOf } from '../parse/variants';
import { typeWord } from './assetList';

export const ASSET_NAME_MAX = 20;
export const VOICE_NAME_MAX = 40;
export const VOICE_ROLE_MAX = 200;

export interface AssetFields {
  type: string;
  name: string;
  gender: string;
  importance: string;
  parentId: string;
  baseName: string;
  variantLabel: string;
  variantKind: string;
  variantScope: string;
  role: string;
  voiceProfile: string;
  imagePrompt: string;
}

const VARIANT_WORDS: Record<string, Array<[string, string[]]>> = {
  character: [
    ['costume', ['换装', '服装', '礼服', '制服', '校服', '盔甲', '铠甲']],
    ['injury', ['战损', '受伤', '伤口', '流血', '病容', '虚弱', '重伤']],
    ['age', ['年龄', '童年', '少年', '青年', '中年', '老年', '变老', '返老']],
    ['identity', ['身份', '伪装', '易容', '卧底', '登基', '加冕']],
    ['emotion', ['情绪', '愤怒', '悲伤', '哭泣', '震惊', '狂喜', '冷笑']],
    ['transformation', ['变身', '转化', '形态', '觉醒']],
  ],
  scene: [
    ['weather', ['天气', '雨', '雪', '雾', '风', '雷']],
    ['season', ['季节', '春', '夏', '秋', '冬']],
    ['time', ['时间', '白天', '夜晚', '清晨', '黄昏']],
    ['damage', ['损坏', '破坏', '火灾', '坍塌', '修复']],
  ],
  prop: [
    ['damage', ['损坏', '断裂', '破碎', '修复']],
    ['ownership', ['归属', '转交', '被盗', '所有者']],
    ['upgrade', ['升级', '强化', '改造']],
    ['functional-state', ['开启', '关闭', '功能', '污染', '清洁']],
  ],
};

/** The variant kind a description names (first match), "other" when none; an empty description keeps `previous`. */
export function deriveVariantKind(type: string, description: string, previous = ''): string {
  const text = description.trim();
  if (!text) return previous;
  for (const [kind, words] of VARIANT_WORDS[type] ?? []) if (words.some((w) => text.includes(w))) return kind;
  return 'other';
}

/** The importance the editor shows: non-characters have no lead; none is minor. */
export function shownImportance(type: string, importance: unknown): string {
  if (importance === 'lead') return type === 'character' ? 'lead' : 'major';
  if (importance === 'major') return 'major';
  return 'minor';
}

export function importanceChoices(type: string): Array<{ v: string; t: string }> {
  return type === 'character'
    ? [
        { v: 'lead', t: '主角' },
        { v: 'major', t: '重要' },
        { v: 'minor', t: '次要' },
      ]
    : [
        { v: 'major', t: '主要' },
        { v: 'minor', t: '次要' },
      ];
}

export const PROMPT_PROFILE_KEYS = [
  'ageRange', 'identity', 'temperament', 'appearance', 'face', 'hair', 'body', 'costume', 'accessories', 'sceneKeywords',
  'visualKeywords', 'negativeRules', 'worldBackground', 'material', 'lighting', 'storyFunction', 'culturalContext', 'skinTone',
  'silhouette', 'signatureMotif', 'colorSignature', 'scale', 'condition', 'continuityRules',
] as const;

/** The known prompt fields, trimmed and non-empty; undefined when none remain. */
export function cleanPromptProfile(profile: unknown): Record<string, unknown> | undefined {
  if (!isObject(profile)) return undefined;
  const out: Record<string, unknown> = {};
  for (const key of PROMPT_PROFILE_KEYS) {
    const v = profile[key];
    if (typeof v === 'string' && v.trim()) out[key] = v.trim();
    else if (Array.isArray(v)) {
      const items = v.filter((x): x is string => typeof x === 'string' && x.trim() !== '').map((x) => x.trim());
      if (items.length > 0) out[key] = items;
    }
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export function fieldsOf(card: Asset | null, defaultType: string): AssetFields {
  const type = card?.type || defaultType || 'character';
  return {
    type,
    name: card?.name ?? '',
    gender: card?.gender ?? '',
    importance: shownImportance(type, card?.importance),
    parentId: typeof card?.parentAssetId === 'string' ? card.parentAssetId : '',
    baseName: card ? variantBaseName(card) : '',
    variantLabel: card ? variantLabelOf(card) : '',
    variantKind: typeof card?.variantKind === 'string' ? card.variantKind : '',
    variantScope: typeof card?.variantScope === 'string' && card.variantScope ? card.variantScope : 'shared',
    role: card?.role ?? '',
    voiceProfile: card?.voiceProfile ?? '',
    imagePrompt: card?.imagePrompt ?? '',
  };
}

/** Whether `candidate` descends from `card` (following parent ids upwards). */
export function descendsFrom(candidate: Asset, card: Asset, all: readonly Asset[]): boolean {
  const seen = new Set<string>();
  let at: Asset | undefined = candidate;
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    const parentId: string = typeof at.parentAssetId === 'string' ? at.parentAssetId : '';
    if (!parentId) return false;
    if (parentId === card.id) return true;
    at = all.find((a) => a.id === parentId);
  }
  return false;
}

/** "不设父资产" and the work's other cards of the type that do not descend from the edited card. */
export function parentChoices(card: Asset | null, type: string, all: readonly Asset[]): Array<{ v: string; t: string }> {
  const out = [{ v: '', t: '不设父资产' }];
  for (const a of all) {
    if (a.type !== type || (card && (a.id === card.id || descendsFrom(a, card, all)))) continue;
    out.push({ v: a.id, t: a.name || `未命名${typeWord(type)}` });
  }
  return out;
}

/** Whether the work's line shows the parent and variant fields. */
export function showsVariantFields(work: (Pick<ProjectRecord, 'productType'> & PlanHolder) | null): boolean {
  const line = work?.productType ?? (planOf(work)?.productType as string | undefined);
  return autoParentReference(line);
}

/** Writes the fields into the card (see the editor's rules). */
export function writeFields(card: Asset, f: AssetFields, all: readonly Asset[], variants: boolean): void {
  card.name = f.name.trim() || card.name;
  card.type = f.type;
  card.gender = f.type === 'character' ? f.gender : '';
  const imp = f.type !== 'character' && f.importance === 'lead' ? 'major' : f.importance;
  if (imp === 'lead' || imp === 'major') card.importance = imp;
  else delete card.importance;
  card.role = f.role.trim();
  card.imagePrompt = f.imagePrompt.trim();
  card.voiceProfile = f.type === 'character' ? f.voiceProfile.trim() : '';
  const profile = cleanPromptProfile(card.promptProfile);
  if (profile) card.promptProfile = profile;
  else delete card.promptProfile;
  const label = f.variantLabel.trim();
  if (variants && (f.parentId || f.baseName.trim() || label)) {
    const parent = f.parentId ? all.find((a) => a.id === f.parentId) : undefined;
    if (f.parentId) card.parentAssetId = f.parentId;
    else delete card.parentAssetId;
    card.baseAssetName = parent && parent.type === card.type ? parent.name : f.baseName.trim();
    card.variantLabel = label;
    card.variantKind = deriveVariantKind(card.type, label, f.variantKind);
    card.variantScope = f.variantScope || 'shared';
  } else {
    for (const k of ['parentAssetId', 'baseAssetName', 'variantLabel', 'variantKind', 'variantScope']) delete card[k];
  }
}

/** A new card from the fields (type, name, role, image prompt), then written like an edited one. */
export function cardFromFields(f: AssetFields, all: readonly Asset[], variants: boolean): Asset {
  const card = emptyAsset(f.type, f.name.trim(), f.role.trim(), f.imagePrompt.trim());
  writeFields(card, f, all, variants);
  return card;
}

/**
 * Keeps the work's voice profiles in step with a character card: a renamed
 * character loses the old name's profile; a named character's anchor is
 * written (or its profile removed when the anchor is empty). Comic works keep none.
 */
export function syncVoiceProfile(work: ProjectRecord | null, card: Asset, old: { name: string; type: string } | null): void {
  if (!work || isComicRecord(work)) return;
  const name = card.name.trim();
  const drop = (n: string) => {
    if (Array.isArray(work.voiceProfiles)) work.voiceProfiles = work.voiceProfiles.filter((p) => String(p.characterName ?? '').trim() !== n);
  };
  if (old && old.type === 'character' && old.name.trim() && old.name.trim() !== name) drop(old.name.trim());
  if (card.type !== 'character' || !name) return;
  const anchor = String(card.voiceProfile ?? '').trim();
  if (!anchor) drop(name);
  else {
    upsertVoiceProfiles(work, [{ characterName: name, voiceType: anchor }]);
    card.voiceProfile = anchor;
  }
}
