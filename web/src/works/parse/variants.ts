// Derived (variant) assets: a lasting state of another asset of the same
// type, named by parent id, base name and label, or by "base｜state".
import type { Asset } from '@/records/projectRecord';
import type { ProductType } from '@/shell/productLines';
import { trimmedText } from '@/shell/values';

const blank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';

export function splitVariantName(name: string): { baseName: string; variantLabel: string } | null {
  const parts = String(name ?? '')
    .split(/[|｜]/u)
    .map((p) => p.trim())
    .filter((p) => p);
  return parts.length >= 2 ? { baseName: parts[0]!, variantLabel: parts.slice(1).join('｜') } : null;
}

export function isDerivedAsset(asset: Asset): boolean {
  return (
    !blank(asset.parentAssetId) || !blank(asset.baseAssetName) || !blank(asset.variantLabel) || splitVariantName(asset.name) !== null
  );
}

export function variantBaseName(asset: Asset): string {
  return trimmedText(asset.baseAssetName) || splitVariantName(asset.name)?.baseName || '';
}

export function variantLabelOf(asset: Asset): string {
  return trimmedText(asset.variantLabel) || splitVariantName(asset.name)?.variantLabel || '';
}

export function findParentAsset(asset: Asset, assets: Asset[]): Asset | null {
  const id = trimmedText(asset.parentAssetId);
  if (id) {
    const byId = assets.find((a) => a !== asset && a.id === id && a.type === asset.type);
    if (byId) return byId;
  }
  const base = variantBaseName(asset);
  if (base) return assets.find((a) => a !== asset && a.type === asset.type && a.name === base) ?? null;
  return null;
}

const collator = new Intl.Collator('zh-Hans-CN');
const TYPE_ORDER: Record<string, number> = { character: 0, scene: 1, prop: 2 };

/** Characters, scenes, props, others; then by group in Chinese order, base before its variants, then by name. */
export function compareAssets(a: Asset, b: Asset): number {
  return compareAssetKeys(assetSortKey(a), assetSortKey(b));
}

/** What `compareAssets` compares of a card, read once (long lists sort by these). */
export interface AssetSortKey {
  type: number;
  derived: boolean;
  group: string;
  name: string;
}

export function assetSortKey(a: Asset): AssetSortKey {
  const derived = isDerivedAsset(a);
  return { type: TYPE_ORDER[a.type] ?? 3, derived, group: derived ? variantBaseName(a) || a.name : a.name, name: a.name };
}

export function compareAssetKeys(a: AssetSortKey, b: AssetSortKey): number {
  if (a.type !== b.type) return a.type - b.type;
  const group = collator.compare(a.group, b.group);
  if (group !== 0) return group;
  if (a.derived !== b.derived) return a.derived ? 1 : -1;
  return collator.compare(a.name, b.name);
}

export function importanceRank(importance: unknown): number {
  return importance === 'lead' ? 0 : importance === 'major' ? 1 : 2;
}

export type GenerationDecision = 'run' | 'skip' | 'wait';

/** Whether a batch may generate the asset's image now, must skip it, or waits for its parent. */
export function assetGenerationDecision(asset: Asset, assets: Asset[], runningIds: Iterable<string>): GenerationDecision {
  if (!isDerivedAsset(asset)) return 'run';
  const parent = findParentAsset(asset, assets);
  if (parent) {
    if (parent.imageKey || parent.refKey) return 'run';
    const running = new Set(runningIds);
    if (!running.has(parent.id) || ['error', 'done', 'idle'].includes(parent.status)) return 'skip';
    return 'wait';
  }
  return !blank(asset.parentAssetId) || !blank(asset.baseAssetName) ? 'skip' : 'run';
}

/** Each asset preceded by its parent when the parent is listed, or lacks an image but has a prompt. */
export function orderAssetsParentsFirst(list: Asset[], all: Asset[] = list): Asset[] {
  const out: Asset[] = [];
  const placed = new Set<Asset>();
  for (const asset of list) {
    if (placed.has(asset)) continue;
    const parent = isDerivedAsset(asset) ? findParentAsset(asset, all) : null;
    if (parent && !placed.has(parent)) {
      const listed = list.includes(parent);
      const needsImage = !parent.imageKey && !blank(parent.imagePrompt);
      if (listed || needsImage) {
        out.push(parent);
        placed.add(parent);
      }
    }
    out.push(asset);
    placed.add(asset);
  }
  return out;
}

/** Derived assets take their parent's image as reference, except in e-commerce works. */
export function autoParentReference(productType: ProductType | string | undefined): boolean {
  return productType !== 'ecom';
}
