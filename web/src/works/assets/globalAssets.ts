// The global asset library: cards copied out of works into the works root
// (".global/assets"), shared by every work. Entries name their media by
// paths relative to the works root; only paths inside the library's media
// folder are ever read, copied or deleted, whatever the index file says.
import { assetMediaUrl, invoke, isDesktopHost, loadHostPlatform } from '@/host';
import { shortId } from '@/shell/util';
import { isObject } from '@/shell/values';
import type { Asset, ProjectRecord } from '@/records/projectRecord';
import { assetAbsPath, blobCopyAbsolute, blobGet, copyAbsoluteToRoot, writeBlobAtomic } from '../media/mediaStorage';
import { dataRoot } from '@/shell/workPaths';
import { uniqueCardName } from './assetList';
import { fileExtension } from '@/shell/text/fileNames';

export const GLOBAL_INDEX_REL = '.global/assets/global-assets.json';
export const GLOBAL_MEDIA_PREFIX = '.global/assets/media/';
export const GLOBAL_DESKTOP_ONLY_TEXT = '全局资产库仅在桌面文件系统模式可用';
export const GLOBAL_BAD_PATH_TEXT = '全局资产路径无效';

export interface GlobalAsset extends Asset {
  sourceProjectId: string;
  sourceProjectName: string;
  sourceAssetId: string;
  tags: string[];
  addedAt: number;
}

/** A key the library may touch: relative, "/"-separated, no "..", inside the media folder. */
export function isSafeGlobalKey(key: unknown): key is string {
  if (typeof key !== 'string' || !key.startsWith(GLOBAL_MEDIA_PREFIX)) return false;
  if (key.includes('\\') || key.includes('\0')) return false;
  const parts = key.split('/');
  return parts.every((p) => p !== '' && p !== '.' && p !== '..');
}

const ID_SAFE = /^[A-Za-z0-9_-]+$/;

export async function loadGlobalAssets(): Promise<GlobalAsset[]> {
  if (!isDesktopHost()) return [];
  const root = await dataRoot();
  let text: string;
  try {
    text = await invoke('fs_read_text', { root, rel: GLOBAL_INDEX_REL });
  } catch {
    return [];
  }
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value.filter(isObject) as GlobalAsset[]) : [];
  } catch {
    return [];
  }
}

export async function saveGlobalAssets(entries: GlobalAsset[]): Promise<void> {
  if (!isDesktopHost()) return;
  const root = await dataRoot();
  await invoke('fs_write_text_atomic', { root, rel: GLOBAL_INDEX_REL, content: JSON.stringify(entries, null, 2) });
}

const identity = (workId: string, a: { type?: unknown; name?: unknown; imagePrompt?: unknown }): string =>
  [workId, String(a.type ?? ''), String(a.name ?? '').trim(), String(a.imagePrompt ?? '').trim()].join('\n');

/** The entry made from this card of this work, if any. */
export function findGlobalAssetFor(entries: readonly GlobalAsset[], work: Pick<ProjectRecord, 'id'>, card: Asset): GlobalAsset | undefined {
  return entries.find((e) =>
    e.sourceAssetId
      ? e.sourceProjectId === work.id && e.sourceAssetId === card.id
      : identity(String(e.sourceProjectId ?? ''), e) === identity(work.id, card),
  );
}

/** Whether a work card is in the library (by its link or by its origin). */
export function isStoredGlobally(entries: readonly GlobalAsset[], work: Pick<ProjectRecord, 'id'>, card: Asset): boolean {
  return (!!card.globalAssetId && entries.some((e) => e.id === card.globalAssetId)) || !!findGlobalAssetFor(entries, work, card);
}

/** The work card that references an entry, if any. */
export function referenceOf(entry: GlobalAsset, work: ProjectRecord): Asset | undefined {
  return work.assets.find(
    (a) =>
      a.globalAssetId === entry.id ||
      (!!entry.sourceAssetId && a.sourceProjectId === entry.sourceProjectId && a.sourceAssetId === entry.sourceAssetId) ||
      (entry.sourceProjectId === work.id && entry.sourceAssetId === a.id),
  );
}

function withoutProfile<T extends Record<string, unknown>>(record: T): T {
  const copy = { ...record };
  delete copy.promptProfile;
  return copy;
}

async function copyIntoLibrary(root: string, work: ProjectRecord, key: string, rel: string): Promise<boolean> {
  const abs = await assetAbsPath(work.id, key);
  if (abs) {
    await copyAbsoluteToRoot(root, rel, abs);
    return true;
  }
  const blob = await blobGet(work.id, key);
  if (!blob) return false;
  await writeBlobAtomic(root, rel, blob);
  return true;
}

/** Copies a card into the library (its image and sound too); an entry made from it before is answered as it is. */
export async function addToGlobalAssets(work: ProjectRecord, card: Asset): Promise<GlobalAsset> {
  if (!isDesktopHost()) throw new Error(GLOBAL_DESKTOP_ONLY_TEXT);
  const entries = await loadGlobalAssets();
  const found = findGlobalAssetFor(entries, work, card);
  if (found) return found;
  const root = await dataRoot();
  const id = `g_${shortId()}`;
  const entry: GlobalAsset = {
    ...withoutProfile(card),
    id,
    sourceProjectId: work.id,
    sourceProjectName: work.name,
    sourceAssetId: card.id,
    tags: [],
    addedAt: Date.now(),
    imageKey: '',
    imageKeys: [],
    audioKey: '',
    audioKeys: [],
  };
  delete entry.globalAssetId;
  if (card.imageKey) {
    const rel = `${GLOBAL_MEDIA_PREFIX}${id}/image.${fileExtension(card.imageKey.trim(), { alphanumeric: true }) || 'png'}`;
    if (await copyIntoLibrary(root, work, card.imageKey, rel)) {
      entry.imageKey = rel;
      entry.imageKeys = [rel];
    }
  }
  if (card.audioKey) {
    const rel = `${GLOBAL_MEDIA_PREFIX}${id}/audio.${fileExtension(card.audioKey.trim(), { alphanumeric: true }) || 'mp3'}`;
    if (await copyIntoLibrary(root, work, card.audioKey, rel)) {
      entry.audioKey = rel;
      entry.audioKeys = [rel];
    }
  }
  await saveGlobalAssets([entry, ...entries]);
  return entry;
}

async function deleteQuietly(root: string, rel: string): Promise<void> {
  // A file that cannot be deleted stays; the entry goes all the same.
  await invoke('fs_delete', { root, rel }).catch(() => {});
}

/** Deletes an entry's media files (or its media folder when it names none); errors are ignored. */
export async function deleteGlobalAssetMedia(entry: GlobalAsset): Promise<void> {
  if (!isDesktopHost()) return;
  const root = await dataRoot();
  const keys = [entry.imageKey, ...(entry.imageKeys ?? []), entry.audioKey, ...(entry.audioKeys ?? [])].filter(isSafeGlobalKey);
  for (const key of new Set(keys)) await deleteQuietly(root, key);
  if (keys.length === 0 && typeof entry.id === 'string' && ID_SAFE.test(entry.id)) {
    await deleteQuietly(root, `${GLOBAL_MEDIA_PREFIX}${entry.id}`);
  }
}

/**
 * Copies an entry into the work as a new card (name made unique, image and
 * sound copied in) and appends it. Entries naming a path outside the
 * library's media folder are refused before anything is copied.
 */
export async function referenceGlobalAsset(work: ProjectRecord, entry: GlobalAsset): Promise<Asset> {
  for (const key of [entry.imageKey, entry.audioKey]) {
    if (key && !isSafeGlobalKey(key)) throw new Error(GLOBAL_BAD_PATH_TEXT);
  }
  if (!isDesktopHost()) throw new Error(GLOBAL_DESKTOP_ONLY_TEXT);
  const root = (await dataRoot()).replace(/[\\/]+$/, '');
  const card: Asset = {
    ...withoutProfile(entry),
    id: shortId(),
    name: uniqueCardName(work.assets, entry.name),
    imageKey: '',
    refKey: '',
    imageKeys: [],
    audioKey: '',
    audioKeys: [],
    status: 'idle',
    err: '',
    globalAssetId: entry.id,
    createdAt: Date.now(),
  };
  if (entry.imageKey) {
    const key = `资产/全局_${card.id}.${fileExtension(entry.imageKey.trim(), { alphanumeric: true }) || 'png'}`;
    try {
      await blobCopyAbsolute(work.id, key, `${root}/${entry.imageKey}`);
      card.imageKey = key;
      card.imageKeys = [key];
      card.status = 'done';
    } catch {
      // A failed copy leaves the card without image.
    }
  }
  if (entry.audioKey) {
    const key = `资产/音色/全局_${card.id}.${fileExtension(entry.audioKey.trim(), { alphanumeric: true }) || 'mp3'}`;
    try {
      await blobCopyAbsolute(work.id, key, `${root}/${entry.audioKey}`);
      card.audioKey = key;
      card.audioKeys = [key];
    } catch {
      // A failed copy leaves the card without sound.
    }
  }
  work.assets.push(card);
  return work.assets[work.assets.length - 1]!;
}

/** A displayable address of a library file, or null (also for a path outside the library). */
export async function globalAssetUrl(key: unknown): Promise<string | null> {
  if (!isDesktopHost() || !isSafeGlobalKey(key)) return null;
  try {
    const root = (await dataRoot()).replace(/[\\/]+$/, '');
    return assetMediaUrl(`${root}/${key}`, await loadHostPlatform());
  } catch {
    return null;
  }
}
