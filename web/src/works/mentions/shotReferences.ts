// Which cards a shot and a text reference, and the image shown for a card.
// Read through the one mention tokenizer, so the panel and the editor agree
// with what prompt composition sends.
import { scanMentions } from '@/media/compose/mentionSyntax';
import type { Asset, Shot } from '../projectRecord';

/** Ids of the cards a text mentions by exact (trimmed) name, in first-mention order. */
export function referencedAssetIds(text: string, assets: readonly Asset[]): string[] {
  const byName = new Map<string, Asset[]>();
  for (const a of assets) {
    const name = String(a.name ?? '').trim();
    if (!name) continue;
    const list = byName.get(name);
    if (list) list.push(a);
    else byName.set(name, [a]);
  }
  const out: string[] = [];
  const seen = new Set<string>();
  for (const m of scanMentions(text)) {
    for (const a of byName.get(m.name) ?? []) {
      if (seen.has(a.id)) continue;
      seen.add(a.id);
      out.push(a.id);
    }
  }
  return out;
}

/**
 * The cards a shot references: those mentioned in its video prompt (comic
 * works: the page prompt and the video prompt), else those in its `refIds`.
 */
export function resolveShotAssets(shot: Partial<Shot>, assets: readonly Asset[], comic = false): Asset[] {
  const texts = comic ? [shot.gridPrompt, shot.content] : [shot.content];
  const ids = referencedAssetIds(texts.map((t) => String(t ?? '')).join('\n'), assets);
  const chosen = ids.length > 0 ? ids : Array.isArray(shot.refIds) ? shot.refIds.map(String) : [];
  const byId = new Map(assets.map((a) => [a.id, a]));
  const out: Asset[] = [];
  for (const id of chosen) {
    const a = byId.get(id);
    if (a && !out.includes(a)) out.push(a);
  }
  return out;
}

/** The image shown for a card: its current image, else the newest of its history, else its reference image. */
export function assetDisplayImageKey(asset: Pick<Asset, 'imageKey' | 'imageKeys' | 'refKey'>): string {
  if (asset.imageKey) return asset.imageKey;
  const hist = Array.isArray(asset.imageKeys) ? asset.imageKeys.filter((k) => typeof k === 'string' && k) : [];
  if (hist.length) return hist[hist.length - 1]!;
  return asset.refKey || '';
}
