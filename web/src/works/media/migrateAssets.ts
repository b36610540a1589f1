// Moves media stored under old flat keys (no "/") into the key layout. A move
// never replaces a file: each folder and prefix continues at the first number
// that neither the disk nor the record uses.
import { invoke, isDesktopHost } from '@/host';
import { isObject } from '@/shell/values';
import type { Asset, ProjectRecord, Shot } from '@/records/projectRecord';
import { workRoot } from '@/shell/workPaths';
import { assetTypeFolder, nextSequenceFromMediaKeys, nextSequenceOnDisk, safeAssetName, shotMediaSlot } from './mediaKeys';
import { fileExtension } from '@/shell/text/fileNames';

export interface MigrateResult {
  moved: number;
  failed: number;
  skipped: number;
}

/** Every media key a record holds, wherever it stands. */
function recordKeys(work: ProjectRecord): string[] {
  const keys: string[] = [];
  const add = (v: unknown): void => {
    if (typeof v === 'string' && v) keys.push(v);
  };
  for (const s of work.shots ?? []) {
    add(s.gridKey);
    add(s.videoKey);
    (Array.isArray(s.gridKeys) ? s.gridKeys : []).forEach(add);
    for (const h of Array.isArray(s.videoHist) ? s.videoHist : []) if (isObject(h)) add(h.key);
  }
  for (const a of work.assets ?? []) {
    add(a.imageKey);
    (Array.isArray(a.imageKeys) ? a.imageKeys : []).forEach(add);
  }
  return keys;
}

export async function migrateProjectAssets(work: ProjectRecord): Promise<MigrateResult> {
  const result: MigrateResult = { moved: 0, failed: 0, skipped: 0 };
  if (!isDesktopHost()) return result;
  let root: string;
  try {
    root = await workRoot(work.name, false);
  } catch {
    return result;
  }
  const known = recordKeys(work);
  const next = new Map<string, number>();

  /** Moves one key; answers the key the record should hold. */
  async function move(old: unknown, folder: string, prefix: string, fallbackExt: string): Promise<unknown> {
    if (typeof old !== 'string' || !old) return old;
    if (old.includes('/')) {
      result.skipped++;
      return old;
    }
    const slot = `${folder}\u0000${prefix}`;
    let n = next.get(slot);
    if (n === undefined) {
      n = Math.max(await nextSequenceOnDisk(work.name, folder, prefix), nextSequenceFromMediaKeys(known, folder, prefix));
    }
    const key = `${folder}/${prefix}${n}.${fileExtension(old, { alphanumeric: true }) || fallbackExt}`;
    try {
      await invoke('fs_rename', { root, fromRel: `assets/${old}`, toRel: `assets/${key}` });
    } catch {
      next.set(slot, n);
      result.failed++;
      return old;
    }
    next.set(slot, n + 1);
    known.push(key);
    result.moved++;
    return key;
  }

  for (const shot of work.shots ?? []) await migrateShot(shot);
  for (const asset of work.assets ?? []) await migrateAsset(asset);
  return result;

  async function migrateShot(shot: Shot): Promise<void> {
    const grid = shotMediaSlot(work, shot, 'grid');
    if (Array.isArray(shot.gridKeys) && shot.gridKeys.length > 0) {
      const at = shot.gridKeys.indexOf(shot.gridKey);
      const moved: string[] = [];
      for (const k of shot.gridKeys) moved.push(String(await move(k, grid.folder, grid.prefix, 'png')));
      shot.gridKeys = moved;
      if (shot.gridKey) shot.gridKey = at >= 0 ? moved[at]! : moved[moved.length - 1]!;
    } else if (shot.gridKey) {
      shot.gridKey = String(await move(shot.gridKey, grid.folder, grid.prefix, 'png'));
    }
    const video = shotMediaSlot(work, shot, 'video');
    if (Array.isArray(shot.videoHist) && shot.videoHist.length > 0) {
      for (const h of shot.videoHist) {
        if (!isObject(h) || typeof h.key !== 'string' || !h.key) continue;
        const old = h.key;
        const moved = String(await move(old, video.folder, video.prefix, 'mp4'));
        h.key = moved;
        if (shot.videoKey === old) shot.videoKey = moved;
      }
    } else if (shot.videoKey) {
      shot.videoKey = String(await move(shot.videoKey, video.folder, video.prefix, 'mp4'));
    }
  }

  async function migrateAsset(asset: Asset): Promise<void> {
    if (!asset.imageKey) return;
    const folder = `资产/${assetTypeFolder(asset.type)}`;
    asset.imageKey = String(await move(asset.imageKey, folder, `${safeAssetName(asset.name)}_`, 'png'));
  }
}
