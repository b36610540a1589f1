// The project plan (the plan record of a work): its record, defaults, option tables,
// normalisers and the required-field check. Keys this module does not know
// (added by the comic and pipeline stages) are carried through untouched.
import { planOf, type PlanHolder } from './workPlan';
import { isFiniteNumber, isObject } from '@/shell/values';
import type { ProductType } from '@/shell/productLines';
import { normalizeProductName, productsOf } from './products';

export type SourceKind = 'novel' | 'script' | 'storyboard' | 'narration';

export interface EcomProduct {
  id: string;
  name: string;
  imageKeys?: string[];
  [key: string]: unknown;
}

export interface ComicPlan {
  bubbleLang: string;
  skillPackId: string;
  renameCharacters: boolean;
  rewriteKeepPercent: number;
  issueTotal?: number;
  generationCap?: number;
  autoGenerate?: boolean;
  [key: string]: unknown;
}

export interface EcomPlan {
  productName: string;
  products: EcomProduct[];
  sellingPoints: string[];
  platform: string;
  adFramework: string;
  creatorType: string;
  videoLenSec: number;
  audience: string;
  pricePoint: string;
  tone: string;
  callToAction?: string;
  [key: string]: unknown;
}

export interface NarrationPlan {
  sourceFileName: string;
  sourceFormat: 'srt' | 'vtt';
  sourceHash: string;
  parserVersion: string;
  cueCount: number;
  timelineEndMs: number;
  overlapPolicy: 'reject';
  [key: string]: unknown;
}

export interface ProjectSpec {
  sourceKind?: SourceKind;
  productType?: ProductType;
  aspectRatio?: string;
  shotDurationSec?: number;
  artStyle?: string;
  styleId?: string;
  localization?: { castingPolicy?: string; targetMarkets?: string[]; storyRegion?: string; [key: string]: unknown };
  narrativePlan?: { mode?: 'auto' | 'fixed'; targetCount?: number; [key: string]: unknown };
  reviewMinScore?: number;
  lockedAt?: number;
  videoPromptEmployeeRef?: { skillPackageId?: string; employeeId?: string; displayName?: string; [key: string]: unknown };
  videoPromptEmployeeOptions?: { platformId?: string; bundleSkillPath?: string; [key: string]: unknown };
  gridType?: string;
  genre?: string;
  targetPlatform?: string;
  notes?: string;
  comic?: Partial<ComicPlan>;
  ecom?: Partial<EcomPlan>;
  narration?: Partial<NarrationPlan>;
  [key: string]: unknown;
}

// ---- option tables ----

export const SOURCE_KIND_LABELS: Record<SourceKind, string> = {
  novel: '小说（需先改编成剧本）',
  script: '剧本（直接拆资产 / 分镜）',
  storyboard: '已是分镜（解析入库即可）',
  narration: '解说模式（配音字幕时间轴，全片旁白 VO）',
};

/** Long label, short label and English caption of each line; the drama line is shown as 短剧. */
export const LINE_LABELS: Record<ProductType, { long: string; short: string; caption: string }> = {
  palvo: { long: '漫剧（视频短剧）', short: '漫剧', caption: 'COMIC DRAMA' },
  comic: { long: '漫画', short: '漫画', caption: 'WEBTOON' },
  ecom: { long: '电商（带货短视频）', short: '电商', caption: 'E-COMMERCE' },
  drama: { long: '短剧', short: '短剧', caption: 'SHORT DRAMA' },
};

export const ECOM_PLATFORMS: Record<string, { label: string; cta: string }> = {
  douyin: { label: '抖音 · 点小黄车', cta: '点小黄车 / 左下角购物车' },
  kuaishou: { label: '快手 · 点黄车', cta: '点黄车 / 商品购物车' },
  shipinhao: { label: '视频号 · 点商品卡', cta: '点商品卡' },
  xiaohongshu: { label: '小红书 · 戳购物车', cta: '戳左下角购物车' },
  taobao: { label: '淘宝 · 进直播间/详情页', cta: '进直播间或点商品详情' },
  pinduoduo: { label: '拼多多 · 点商品卡', cta: '点商品卡 / 进店铺' },
  tiktok: { label: 'TikTok · Shop', cta: 'TikTok Shop' },
};

export const AD_FRAMEWORKS: Record<string, string> = {
  AIDA: 'AIDA · 注意-兴趣-欲望-行动',
  PAS: 'PAS · 痛点-放大-方案',
  BAB: 'BAB · 之前-之后-桥梁',
  FAB: 'FAB · 特性-优势-利益',
  HVHPC: 'HVHPC · 高钩子高转化',
};

export const CREATOR_TYPES: Record<string, string> = {
  talking_head: '真人口播 · 对镜头直播带货，手里有产品',
  unboxing: '开箱测评 · 未拆封到打开、检查、试用',
  faceless: '无人出镜 · 旁白短句，参数用包装静帧',
  product_show: '产品展示 · 产品当主角，口播极少',
  lifestyle: '生活蒙太奇 · 过自己的一天，不对镜头说话',
};

export const TONES: Record<'natural' | 'premium', string> = { natural: '生活实拍', premium: '精致广告' };

export const CASTING_POLICIES: Record<string, string> = {
  'story-faithful': '忠于故事事实',
  'market-localized': '面向市场本地化',
  'global-ensemble': '全球群像',
};

export const ECOM_VIDEO_LENGTHS = [15, 30, 60];
export const ECOM_SHOT_LENGTHS = [5, 10, 15];

export const COMIC_ASPECT_RATIOS = ['3:4', '4:3', '9:16', '16:9'];
export const OTHER_ASPECT_RATIOS = ['9:16', '16:9'];

// ---- normalisers ----

export function normalizePlatform(platform: unknown): string {
  return typeof platform === 'string' && platform in ECOM_PLATFORMS ? platform : 'douyin';
}

export function frameworkOfCreatorType(creatorType: unknown): string {
  if (creatorType === 'faceless') return 'PAS';
  if (creatorType === 'lifestyle') return 'BAB';
  return 'AIDA';
}

export function normalizeTone(tone: unknown): 'natural' | 'premium' {
  return tone === 'premium' || tone === '精致广告' || tone === '精致大片' ? 'premium' : 'natural';
}

export function toneStyleId(tone: unknown): string {
  return `ecom-${TONES[normalizeTone(tone)]}`;
}

/** The comic rewrite's share of the source to keep, in percent: 50–100, 70 when unset or unreadable. */
export function normalizeRewriteKeepPercent(value: unknown): number {
  if (value === undefined || value === null || value === '') return 70;
  const n = Number(value);
  if (!Number.isFinite(n)) return 70;
  return Math.min(100, Math.max(50, Math.round(n)));
}

/** The kept share and the band of five points either side that a rewrite may land in. */
export function rewriteKeepBand(value: unknown): { percent: number; low: number; high: number } {
  const percent = normalizeRewriteKeepPercent(value);
  return { percent, low: percent - 5, high: percent + 5 };
}

/** "pipeline_extract" for e-commerce works and works without assets, else "user_owned". */
export function defaultAssetSource(record: PlanHolder & { productType?: unknown; assets?: unknown }): 'pipeline_extract' | 'user_owned' {
  const line = record.productType ?? planOf(record)?.productType;
  if (line === 'ecom') return 'pipeline_extract';
  return Array.isArray(record.assets) && record.assets.length > 0 ? 'user_owned' : 'pipeline_extract';
}

// ---- defaults ----

export function defaultComicSpec(): ComicPlan {
  return { bubbleLang: 'zh', skillPackId: 'manhh', renameCharacters: false, rewriteKeepPercent: 70 };
}

export function defaultEcomSpec(): EcomPlan {
  return {
    productName: '',
    products: [],
    sellingPoints: [],
    platform: 'douyin',
    adFramework: 'AIDA',
    creatorType: 'product_show',
    videoLenSec: 30,
    audience: '',
    pricePoint: '',
    tone: 'natural',
  };
}

export function defaultProjectSpec(given: { productType?: ProductType; aspectRatio?: string; shotDurationSec?: number } = {}): ProjectSpec {
  const productType = given.productType ?? 'palvo';
  const comic = productType === 'comic';
  const allowed = comic ? ['4:3', '9:16', '16:9'] : ['16:9'];
  const plan: ProjectSpec = {
    sourceKind: 'novel',
    productType,
    aspectRatio: given.aspectRatio && allowed.includes(given.aspectRatio) ? given.aspectRatio : comic ? '3:4' : '9:16',
    shotDurationSec: isFiniteNumber(given.shotDurationSec) && given.shotDurationSec > 0 ? given.shotDurationSec : 10,
    artStyle: '',
    localization: { castingPolicy: 'story-faithful', targetMarkets: [] },
    narrativePlan: { mode: 'auto' },
    reviewMinScore: 80,
    lockedAt: 0,
  };
  if (comic) plan.comic = defaultComicSpec();
  if (productType === 'ecom') plan.ecom = defaultEcomSpec();
  return plan;
}

/** A stored plan read back: an object with known keys of the right type; unknown keys kept. */
export function normalizeProjectSpec(raw: unknown): ProjectSpec {
  if (!isObject(raw)) return {};
  const plan: ProjectSpec = { ...raw };
  const texts = ['sourceKind', 'aspectRatio', 'artStyle', 'styleId', 'gridType', 'genre', 'targetPlatform', 'notes'];
  for (const k of texts) if (plan[k] !== undefined && typeof plan[k] !== 'string') delete plan[k];
  for (const k of ['shotDurationSec', 'reviewMinScore', 'lockedAt']) if (plan[k] !== undefined && !isFiniteNumber(plan[k])) delete plan[k];
  for (const k of ['localization', 'narrativePlan', 'videoPromptEmployeeRef', 'videoPromptEmployeeOptions', 'comic', 'ecom', 'narration']) {
    if (plan[k] !== undefined) plan[k] = isObject(plan[k]) ? { ...(plan[k] as object) } : undefined;
    if (plan[k] === undefined) delete plan[k];
  }
  return plan;
}

// ---- the required-field check ----

const lineOf = (plan: ProjectSpec): ProductType => plan.productType ?? 'palvo';
const isPositive = (v: unknown): boolean => isFiniteNumber(v) && v > 0;
const hasEmployee = (plan: ProjectSpec): boolean => !!(plan.videoPromptEmployeeRef?.skillPackageId && plan.videoPromptEmployeeRef?.employeeId);

export function isNarrationPlan(plan: ProjectSpec): boolean {
  const line = lineOf(plan);
  return (line === 'palvo' || line === 'drama') && plan.sourceKind === 'narration';
}

export function checkProjectSpec(plan: ProjectSpec): { ok: boolean; missing: string[] } {
  const missing: string[] = [];
  const line = lineOf(plan);
  const narration = isNarrationPlan(plan);
  if (!plan.aspectRatio) missing.push('画面比例');
  if (line === 'palvo' || line === 'drama') {
    if (!isPositive(plan.shotDurationSec)) missing.push('单镜时长');
    if (!hasEmployee(plan)) missing.push('全套技能包');
  }
  if (line === 'ecom') {
    const products = productsOf(plan.ecom);
    if (products.length === 0) missing.push('产品名');
    const ids = products.map((p) => p.id);
    if (new Set(ids).size !== ids.length) missing.push('产品编号不能重复');
    const names = products.map((p) => normalizeProductName(p.name));
    if (new Set(names).size !== names.length) missing.push('产品名不能重复');
    if (!isPositive(plan.shotDurationSec)) missing.push('每镜时长');
    if (!hasEmployee(plan)) missing.push('视频提示词技能包');
  }
  if (line !== 'ecom' && !narration) {
    const countPlan = plan.narrativePlan;
    if (!isObject(countPlan)) missing.push('数量模式');
    else if (countPlan.mode === 'fixed' && !(Number.isInteger(countPlan.targetCount) && (countPlan.targetCount as number) >= 1)) {
      missing.push(line === 'comic' ? '计划总话数' : '计划总集数');
    }
  }
  if (narration && !isObject(plan.narration)) missing.push('配音字幕文件');
  return { ok: missing.length === 0, missing };
}
