// Storing, reading, deleting and showing the bytes of a media key: in the
// host as files under "<work folder>/assets", with the development file
// server over HTTP, in a plain browser in IndexedDB. The desktop also reads
// IndexedDB as a fallback and moves what it finds there onto the disk.
import { allowAssetDirectory, assetMediaUrl, invoke, isDesktopHost, loadHostPlatform } from '@/host';
import { extFromMime } from '@/shell/util';
import { type StoreMode, currentStoreMode, devServerBase } from '../storeMode';
import { isTargetMissing } from '../projectsAdoption';
import { blobToDataUri, dataUriToBlob } from './mediaData';
import { idbDel, idbGet, idbPut } from './mediaIdb';
import { isExternalFolder, mediaWorkFolder } from './mediaFolder';

export { currentStoreMode, type StoreMode };

/** Media of this size or more go to the host as a data URI, smaller ones as a byte list. */
export const DATA_URI_THRESHOLD = 1024 * 1024;
export const URL_CACHE_LIMIT = 200;

export function workNotFoundText(projectId: string): string {
  return `媒体保存失败：未找到项目 ${projectId}`;
}

export type MediaData = Blob | Uint8Array | ArrayBuffer | string;

function toBlob(data: MediaData): Blob {
  if (data instanceof Blob) return data;
  if (typeof data === 'string') return new Blob([new TextEncoder().encode(data)]);
  return new Blob([data as BlobPart]);
}

async function writeToRoot(root: string, rel: string, data: MediaData): Promise<void> {
  const blob = toBlob(data);
  if (blob.size >= DATA_URI_THRESHOLD) {
    const typed = blob.type ? blob : new Blob([blob], { type: 'application/octet-stream' });
    await invoke('fs_write_data_uri_atomic', { root, rel, dataUri: await blobToDataUri(typed) });
    return;
  }
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke('fs_write_bytes_atomic', { root, rel, bytes: Array.from(bytes) });
}

async function folderOrThrow(projectId: string): Promise<string> {
  const folder = await mediaWorkFolder(projectId);
  if (!folder) throw new Error(workNotFoundText(projectId));
  return folder;
}

const blobUrlOf = (projectId: string, key: string): string =>
  `${devServerBase()}/fs/blob?id=${encodeURIComponent(projectId)}&key=${encodeURIComponent(key)}`;

export async function blobSet(projectId: string, key: string, data: MediaData): Promise<void> {
  const mode = currentStoreMode();
  if (mode === 'desktop' && projectId) {
    await writeToRoot(await folderOrThrow(projectId), `assets/${key}`, data);
    return;
  }
  if (mode === 'fs' && projectId) {
    const blob = toBlob(data);
    const res = await fetch(`${blobUrlOf(projectId, key)}&ext=${extFromMime(blob.type)}`, { method: 'POST', body: blob });
    if (!res.ok) throw new Error(`媒体保存失败 HTTP ${res.status}`);
    return;
  }
  await idbPut(key, data instanceof ArrayBuffer ? new Uint8Array(data) : data);
}

export async function blobSetDataUri(projectId: string, key: string, dataUri: string): Promise<void> {
  if (currentStoreMode() === 'desktop' && projectId) {
    await invoke('fs_write_data_uri_atomic', { root: await folderOrThrow(projectId), rel: `assets/${key}`, dataUri });
    return;
  }
  await blobSet(projectId, key, dataUriToBlob(dataUri));
}

export async function blobGet(projectId: string, key: string): Promise<Blob | null> {
  const mode = currentStoreMode();
  if (mode === 'desktop' && projectId) {
    const folder = await mediaWorkFolder(projectId, false).catch(() => null);
    if (folder) {
      try {
        return new Blob([await invoke('fs_read_bytes_raw', { root: folder, rel: `assets/${key}` })]);
      } catch {
        // Not on disk: media saved before the work had a folder may be in IndexedDB.
      }
    }
    const old = await idbGet(key).catch(() => null);
    if (old && folder) void blobSet(projectId, key, old).catch(() => {});
    return old;
  }
  if (mode === 'fs' && projectId) {
    try {
      const res = await fetch(blobUrlOf(projectId, key));
      return res.ok ? await res.blob() : null;
    } catch {
      return null;
    }
  }
  return idbGet(key).catch(() => null);
}

/** Deletes a key's media; media that is already gone counts as deleted. */
export async function blobDel(projectId: string, key: string): Promise<void> {
  const mode = currentStoreMode();
  if (mode === 'desktop' && projectId) {
    const folder = await mediaWorkFolder(projectId, false);
    if (!folder) return;
    try {
      await invoke('fs_delete', { root: folder, rel: `assets/${key}` });
    } catch (e) {
      if (!isTargetMissing(e)) throw e;
    }
    return;
  }
  if (mode === 'fs' && projectId) {
    const res = await fetch(blobUrlOf(projectId, key), { method: 'DELETE' });
    if (!res.ok && res.status !== 404) throw new Error(`媒体删除失败 HTTP ${res.status}`);
    return;
  }
  await idbDel(key);
}

/** Copies a dropped file into the work (host only). */
export async function blobCopyAbsolute(projectId: string, key: string, src: string): Promise<void> {
  if (!isDesktopHost() || !projectId) throw new Error('拖放上传仅桌面端可用');
  await invoke('fs_copy_absolute_atomic', { root: await folderOrThrow(projectId), rel: `assets/${key}`, src });
}

/** Object URLs by key, oldest first; the 201st evicts the oldest. */
const objectUrls = new Map<string, string>();

function cacheObjectUrl(key: string, blob: Blob): string {
  const url = URL.createObjectURL(blob);
  objectUrls.delete(key);
  objectUrls.set(key, url);
  while (objectUrls.size > URL_CACHE_LIMIT) {
    const [oldest, oldUrl] = objectUrls.entries().next().value as [string, string];
    URL.revokeObjectURL(oldUrl);
    objectUrls.delete(oldest);
  }
  return url;
}

export function dropBlobUrl(key: string): void {
  const url = objectUrls.get(key);
  if (url) URL.revokeObjectURL(url);
  objectUrls.delete(key);
}

/** External folders already allowed for the asset protocol in this page. */
const allowedFolders = new Set<string>();

async function fileUrl(folder: string, key: string): Promise<string> {
  if (isExternalFolder(folder) && !allowedFolders.has(folder)) {
    await allowAssetDirectory(folder);
    allowedFolders.add(folder);
  }
  const path = `${folder.replace(/\\/g, '/').replace(/\/+$/, '')}/assets/${key}`;
  return assetMediaUrl(path, await loadHostPlatform());
}

/** An address the page can show for a key, or null. */
export async function blobUrl(projectId: string, key: string): Promise<string | null> {
  if (!key) return null;
  const mode = currentStoreMode();
  if (mode === 'desktop') {
    if (!projectId) return null;
    const folder = await mediaWorkFolder(projectId, false).catch(() => null);
    if (!folder) return null;
    if (await invoke('fs_exists', { root: folder, rel: `assets/${key}` }).catch(() => false)) {
      return fileUrl(folder, key);
    }
    const old = await idbGet(key).catch(() => null);
    if (!old) return null;
    try {
      await blobSet(projectId, key, old);
      return await fileUrl(folder, key);
    } catch {
      return objectUrls.get(key) ?? cacheObjectUrl(key, old);
    }
  }
  if (mode === 'fs') return projectId ? blobUrlOf(projectId, key) : null;
  const cached = objectUrls.get(key);
  if (cached) return cached;
  const blob = await blobGet(projectId, key);
  return blob ? cacheObjectUrl(key, blob) : null;
}

/** The absolute path of a stored file (host only), or null. */
export async function assetAbsPath(projectId: string, key: string): Promise<string | null> {
  if (!isDesktopHost() || !projectId || !key) return null;
  const folder = await mediaWorkFolder(projectId, false).catch(() => null);
  if (!folder) return null;
  const rel = `assets/${key.replace(/^[\\/]+/, '')}`;
  const isFile = await invoke('fs_is_file', { root: folder, rel }).catch(() => false);
  return isFile ? `${folder.replace(/[\\/]+$/, '')}/${rel}` : null;
}

/** Stores bytes under any root (host only), with the same size rule as `blobSet`. */
export async function writeBlobAtomic(root: string, rel: string, blob: MediaData): Promise<void> {
  if (!isDesktopHost()) throw new Error('写盘仅桌面端可用');
  await writeToRoot(root, rel, blob);
}

export async function copyAbsoluteToRoot(root: string, rel: string, src: string): Promise<void> {
  if (!isDesktopHost()) throw new Error('复制仅桌面端可用');
  await invoke('fs_copy_absolute_atomic', { root, rel, src });
}

export async function readFileBytes(root: string, rel: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke('fs_read_bytes_raw', { root, rel }));
}

export { dataUriToBlob };

/** Forgets object URLs and allowed folders (tests). */
export function resetMediaStorageForTest(): void {
  for (const url of objectUrls.values()) URL.revokeObjectURL(url);
  objectUrls.clear();
  allowedFolders.clear();
}
