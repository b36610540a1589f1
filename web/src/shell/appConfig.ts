// The page's global settings record `AppConfig`: its keys in written order,
// their defaults, and the normaliser that turns any stored value into a valid
// record (unknown keys dropped, wrong types defaulted). Secrets never live here.
import { type CustomModel, normalizeCustomModels } from './customModels';
import { type ScheduledBatch, normalizeScheduledBatches } from './scheduledBatches';
import { type Obj, distinctTexts, isObject, trimmedText } from './values';

export type NetMode = 'direct' | 'proxy';
export type ThemeName = 'auto' | 'dark' | 'cream' | 'studio' | 'manga' | 'blue';

export interface PromptAffixPreset {
  id: string;
  name: string;
  content: string;
  kind: 'image' | 'video';
  position: 'prefix' | 'suffix';
}

export interface ModelRef {
  siteId: string;
  modelName: string;
}

export interface ApiSiteUserSettings {
  /** False only when stored as false. */
  enabled: boolean;
  /** Non-secret input values; password inputs live in the credential store. */
  publicInputValues: Record<string, string>;
  keyCompatibility: { enabled: boolean };
  /** Present only when not empty. */
  customModels?: CustomModel[];
}

export interface ApiSitesConfig {
  sites: Record<string, ApiSiteUserSettings>;
  siteOrder: string[];
  /** By kind ("text", "image", "video"): the chosen model; kept as stored. */
  activeModels: Record<string, unknown>;
  lastTextModel?: ModelRef;
  lastThinkingLevel?: string;
  generationScopes: Record<string, unknown>;
  textModelSettings: Record<string, unknown>;
}

export interface AppConfig {
  netMode: NetMode;
  proxyUrl: string;
  imagePromptPrefix: string;
  imagePromptSuffix: string;
  assetPromptPrefix: string;
  assetPromptSuffix: string;
  videoPromptPrefix: string;
  videoPromptSuffix: string;
  promptAffixPresets: PromptAffixPreset[];
  seededPromptAffixPresetIds: string[];
  defaultAspectRatio: string;
  autoShotDuration: boolean;
  videoTimelineToShotLabels: boolean;
  compactionEnabled: boolean;
  /** Always within 10..98. */
  compactionThresholdPercent: number;
  systemSkillsEnabled: boolean;
  enabledSystemSkills: string[];
  /** Custom works archive root, sent to the host as `customRoot`. */
  archiveRoot: string;
  jianyingDraftRoot: string;
  userStylePresets?: unknown[];
  userAssetImageTemplates?: unknown[];
  theme: ThemeName;
  scheduledVideoBatches: ScheduledBatch[];
  apiSites: ApiSitesConfig;
}

export const DEFAULT_PROXY_URL = 'http://127.0.0.1:7890';
const THEMES: readonly string[] = ['dark', 'cream', 'studio', 'manga', 'blue'];

/** The presets seeded once into `promptAffixPresets`. */
export const FACTORY_PROMPT_AFFIX_PRESETS: readonly PromptAffixPreset[] = [
  {
    id: 'factory-grid-continuous-storyboard-image-prefix',
    name: '宫格连续分镜·版式前缀',
    kind: 'image',
    position: 'prefix',
    content: [
      '结合图片提示词，按照镜头顺序从左至右、从上至下生成镜头片段（宫格排布）。',
      'S1（第一格）用纯黑色画面表示，黑格上用白色文字书写"S1"并标注"0.01s"。',
      '其余每格标注格号（S2、S3……）；除格号与 S1 的时间标注外，图片内禁止出现任何其他文字。',
      '所有分镜的光线必须统一；人物必须保持明显的正面光源。',
      '禁止出现远景、中景景别。',
    ].join('\n'),
  },
];

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const bool = (v: unknown, fallback: boolean): boolean => (typeof v === 'boolean' ? v : fallback);
const objectOrEmpty = (v: unknown): Obj => (isObject(v) ? v : {});

function readNumber(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function compactionPercent(raw: Obj): number {
  const n = readNumber(raw.compactionThresholdPercent);
  if (n !== null) return Math.min(98, Math.max(10, Math.round(n)));
  if (raw.compactionMode === 'early') return 80;
  if (raw.compactionMode === 'late') return 95;
  return 90;
}

export function normalizePromptAffixPresets(v: unknown): PromptAffixPreset[] {
  const out: PromptAffixPreset[] = [];
  for (const raw of Array.isArray(v) ? v : []) {
    if (!isObject(raw)) continue;
    const id = trimmedText(raw.id);
    const name = trimmedText(raw.name);
    const content = trimmedText(raw.content);
    if (!id || !name || !content) continue;
    if (raw.kind !== 'image' && raw.kind !== 'video') continue;
    if (raw.position !== 'prefix' && raw.position !== 'suffix') continue;
    if (out.some((p) => p.id === id)) continue;
    out.push({ id, name, content, kind: raw.kind, position: raw.position });
  }
  return out;
}

function normalizeSiteSettings(raw: Obj): ApiSiteUserSettings {
  const values: Record<string, string> = {};
  for (const [k, v] of Object.entries(objectOrEmpty(raw.publicInputValues))) {
    if (typeof v === 'string') values[k] = v;
  }
  const compat = raw.keyCompatibility;
  const settings: ApiSiteUserSettings = {
    enabled: raw.enabled !== false,
    publicInputValues: values,
    keyCompatibility: { enabled: isObject(compat) && compat.enabled === true },
  };
  const models = normalizeCustomModels(raw.customModels);
  if (models.length) settings.customModels = models;
  return settings;
}

export function normalizeApiSitesConfig(v: unknown): ApiSitesConfig {
  const raw = objectOrEmpty(v);
  const sites: Record<string, ApiSiteUserSettings> = {};
  for (const [id, s] of Object.entries(objectOrEmpty(raw.sites))) {
    if (isObject(s)) sites[id] = normalizeSiteSettings(s);
  }
  const last = raw.lastTextModel;
  const thinking = typeof raw.lastThinkingLevel === 'string' ? raw.lastThinkingLevel.trim() : '';
  return {
    sites,
    siteOrder: distinctTexts(raw.siteOrder),
    activeModels: objectOrEmpty(raw.activeModels),
    ...(isObject(last) && typeof last.siteId === 'string' && typeof last.modelName === 'string'
      ? { lastTextModel: { siteId: last.siteId, modelName: last.modelName } }
      : {}),
    ...(thinking ? { lastThinkingLevel: thinking } : {}),
    generationScopes: objectOrEmpty(raw.generationScopes),
    textModelSettings: objectOrEmpty(raw.textModelSettings),
  };
}

/** Turns any stored value into a valid `AppConfig`; a non-object gives the defaults. */
export function normalizeAppConfig(value: unknown): AppConfig {
  const raw = objectOrEmpty(value);
  // Built in the written key order; the two optional lists appear only when stored as lists.
  return {
    netMode: raw.netMode === 'proxy' ? 'proxy' : 'direct',
    proxyUrl: text(raw.proxyUrl, DEFAULT_PROXY_URL),
    imagePromptPrefix: text(raw.imagePromptPrefix),
    imagePromptSuffix: text(raw.imagePromptSuffix),
    assetPromptPrefix: text(raw.assetPromptPrefix),
    assetPromptSuffix: text(raw.assetPromptSuffix),
    videoPromptPrefix: text(raw.videoPromptPrefix),
    videoPromptSuffix: text(raw.videoPromptSuffix),
    promptAffixPresets: normalizePromptAffixPresets(raw.promptAffixPresets),
    seededPromptAffixPresetIds: distinctTexts(raw.seededPromptAffixPresetIds),
    defaultAspectRatio: text(raw.defaultAspectRatio, '9:16'),
    autoShotDuration: bool(raw.autoShotDuration, false),
    videoTimelineToShotLabels: bool(raw.videoTimelineToShotLabels, false),
    compactionEnabled: bool(raw.compactionEnabled, true),
    compactionThresholdPercent: compactionPercent(raw),
    systemSkillsEnabled: bool(raw.systemSkillsEnabled, false),
    enabledSystemSkills: Array.isArray(raw.enabledSystemSkills)
      ? raw.enabledSystemSkills.filter((s): s is string => typeof s === 'string')
      : [],
    archiveRoot: text(raw.archiveRoot),
    jianyingDraftRoot: text(raw.jianyingDraftRoot),
    ...(Array.isArray(raw.userStylePresets) ? { userStylePresets: raw.userStylePresets } : {}),
    ...(Array.isArray(raw.userAssetImageTemplates) ? { userAssetImageTemplates: raw.userAssetImageTemplates } : {}),
    theme: typeof raw.theme === 'string' && THEMES.includes(raw.theme) ? (raw.theme as ThemeName) : 'auto',
    scheduledVideoBatches: normalizeScheduledBatches(raw.scheduledVideoBatches),
    apiSites: normalizeApiSitesConfig(raw.apiSites),
  };
}

/** The defaults: the normalised empty record with an empty asset-image template list. */
export function defaultAppConfig(): AppConfig {
  return normalizeAppConfig({ userAssetImageTemplates: [] });
}

/** The record as `app-config.json` holds it: two-space indentation, no final newline. */
export function configFileText(cfg: AppConfig): string {
  return JSON.stringify(cfg, null, 2);
}
