// Which assets a shot refers to, and changing that list: without "@"
// anchors in its texts the shot's own `refIds` decide; with anchors the
// texts decide, and an anchored asset can only be removed from the text.
import type { Asset, Shot } from '@/records/projectRecord';
import { findAnchoredAssets, removeAnchor } from '@/media/compose';

export interface RefState {
  hasAnchors: boolean;
  /** Ids of the assets the shot refers to now. */
  referenced: Set<string>;
  /** Ids of the assets an "@" anchor names (locked). */
  locked: Set<string>;
}

export function refStateOf(shot: Shot, assets: readonly Asset[], productType?: string): RefState {
  const anchored = findAnchoredAssets(shot, assets, productType);
  const locked = new Set(anchored.assets.map((a) => a.id));
  if (anchored.hasAnchors) return { hasAnchors: true, referenced: new Set(locked), locked };
  const ids = Array.isArray(shot.refIds) ? shot.refIds : [];
  const known = new Set(assets.map((a) => a.id));
  return { hasAnchors: false, referenced: new Set(ids.filter((id) => known.has(id))), locked };
}

/** Adds or removes an asset from the shot's own list (starting from what it refers to now). */
export function toggleRefId(shot: Shot, assets: readonly Asset[], id: string, productType?: string): void {
  const list = [...refStateOf(shot, assets, productType).referenced];
  const at = list.indexOf(id);
  if (at >= 0) list.splice(at, 1);
  else list.push(id);
  shot.refIds = list;
  shot.lowConfidence = false;
}

/** Removes the anchors of the asset's name (not of longer names that begin with it). */
export function removeAssetAnchor(shot: Shot, asset: Pick<Asset, 'name'>, productType?: string): void {
  removeAnchor(shot, asset.name, productType);
  shot.lowConfidence = false;
}
