// The style presets: the built-in preset tables of each product line (from
// resources/style-presets.json, built into the page), the user's own preset
// cards, and the work's global style made from a preset.
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { isObject } from '@/shell/values';
import table from '../../../resources/style-presets.json';

export interface PresetRow {
  label: string;
  category: string;
  imageKey?: string;
  prompt: string;
}

export interface StylePreset {
  id: string;
  label: string;
  prompt: string;
  category: string;
  productTypes: string[];
  builtin: boolean;
  referenceKey?: string;
}

/** The work's global style (`generationStyle`). */
export interface GenerationStyle {
  enabled: boolean;
  styleId?: string;
  label: string;
  prompt: string;
  referenceKey?: string;
  applyToAsset: boolean;
  applyToGrid: boolean;
}

export type StyleLine = 'palvo' | 'comic' | 'ecom';

export const BUILTIN_STYLE_PREFIX = '@builtin/styles/';
export const USER_CATEGORY = '自定义';
export const DISABLED_LABEL = '未启用';

const rows = table as Record<StyleLine, PresetRow[]>;

/** The list a product line uses: comic and e-commerce have their own, every other line the comic-drama one. */
export function styleLineOf(productType: unknown): StyleLine {
  return productType === 'comic' || productType === 'ecom' ? productType : 'palvo';
}

/** The line's name in the library heading. */
export function styleLineName(productType: unknown): string {
  const line = styleLineOf(productType);
  return line === 'comic' ? '条漫' : line === 'ecom' ? '电商' : '漫剧';
}

/** The label in lower case, runs outside a-z, 0-9 and CJK ideographs as "-", trimmed; "style" when empty. */
export function styleSlug(label: string): string {
  const slug = label
    .toLowerCase()
    .replace(/[^a-z0-9\u4e00-\u9fa5]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || 'style';
}

function presetOf(row: PresetRow, line: string): StylePreset {
  return {
    id: `${line}-${styleSlug(row.label)}`,
    label: row.label,
    prompt: row.prompt,
    category: row.category,
    productTypes: [line],
    builtin: true,
    ...(row.imageKey ? { referenceKey: BUILTIN_STYLE_PREFIX + row.imageKey } : {}),
  };
}

// The product type names the id ("drama" works use the comic-drama list under their own id).
const builtinCache = new Map<string, StylePreset[]>();
export function builtinPresets(productType: unknown): StylePreset[] {
  const idLine = typeof productType === 'string' && productType ? productType : 'palvo';
  let list = builtinCache.get(idLine);
  if (!list) {
    list = rows[styleLineOf(idLine)].map((r) => Object.freeze(presetOf(r, idLine)) as StylePreset);
    builtinCache.set(idLine, list);
  }
  return list;
}

/** The user's presets as stored in the configuration; malformed entries are skipped. */
export function normalizeUserPresets(raw: unknown): StylePreset[] {
  if (!Array.isArray(raw)) return [];
  const out: StylePreset[] = [];
  for (const v of raw) {
    if (!isObject(v) || typeof v.id !== 'string' || !v.id || typeof v.label !== 'string') continue;
    const types = Array.isArray(v.productTypes) ? v.productTypes.filter((t): t is string => typeof t === 'string') : [];
    out.push({
      id: v.id,
      label: v.label,
      prompt: typeof v.prompt === 'string' ? v.prompt : '',
      category: USER_CATEGORY,
      productTypes: types,
      builtin: false,
      ...(typeof v.referenceKey === 'string' && v.referenceKey ? { referenceKey: v.referenceKey } : {}),
    });
  }
  return out;
}

/** A line's library: its built-in presets, then the user presets made for it. */
export function presetsForLine(line: unknown, userPresets: unknown = []): StylePreset[] {
  const own = typeof line === 'string' && line ? line : 'palvo';
  return [...builtinPresets(own), ...normalizeUserPresets(userPresets).filter((p) => p.productTypes.includes(own))];
}

/** A line's library with the user presets of the current configuration. */
export function stylePresetsOf(line: unknown): StylePreset[] {
  return presetsForLine(line, peekRuntimeConfig()?.userStylePresets ?? []);
}

export function styleFromPreset(preset: StylePreset): GenerationStyle {
  return {
    enabled: true,
    styleId: preset.id,
    label: preset.label,
    prompt: preset.prompt,
    ...(preset.referenceKey ? { referenceKey: preset.referenceKey } : {}),
    applyToAsset: false,
    applyToGrid: false,
  };
}

export function styleFromId(id: string, line: unknown, userPresets: unknown = []): GenerationStyle | undefined {
  const preset = presetsForLine(line, userPresets).find((p) => p.id === id);
  return preset ? styleFromPreset(preset) : undefined;
}

export function disabledStyle(): GenerationStyle {
  return { enabled: false, label: DISABLED_LABEL, prompt: '', applyToAsset: false, applyToGrid: false };
}

/** The prompt of the line's preset with that label, else the label itself. */
export function presetPromptByLabel(label: string, line: unknown): string {
  return builtinPresets(line).find((p) => p.label === label)?.prompt ?? label;
}

/** A new user preset card ("user-style-{ms}"). */
export function newUserPreset(o: { label: string; prompt: string; line: string; referenceKey?: string; nowMs?: number }): StylePreset {
  return {
    id: `user-style-${o.nowMs ?? Date.now()}`,
    label: o.label,
    prompt: o.prompt,
    category: USER_CATEGORY,
    productTypes: [o.line],
    builtin: false,
    ...(o.referenceKey ? { referenceKey: o.referenceKey } : {}),
  };
}

/** A built-in preset by id in any of the three lists (for its example image). */
export function findBuiltinPreset(id: string): StylePreset | undefined {
  for (const line of ['palvo', 'comic', 'ecom'] as const) {
    const hit = builtinPresets(line).find((p) => p.id === id);
    if (hit) return hit;
  }
  return undefined;
}
