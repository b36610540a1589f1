// A captured video frame, or an uploaded picture, stored as the shot's grid
// image like a generated one.
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { blobSet } from '@/works/media/mediaStorage';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { isObject } from '@/shell/values';
import { engineEnv } from './env';
import { pushGridVersion } from './versions';

export async function applyCapturedFrame(
  work: ProjectRecord,
  shot: Shot,
  png: Blob,
  onBump?: (key: string) => void,
  meta: Record<string, unknown> = {},
): Promise<string> {
  const key = await shotMediaKey(work, shot, 'grid', 'png');
  await blobSet(work.id, key, png);
  return setShotGridImage(work, shot, key, meta, onBump);
}

/**
 * Makes a stored picture the shot's grid image, as a generated one becomes:
 * a new version, its metadata (with its key and time) under the key and as
 * the current one, and the grid marked done.
 */
export async function setShotGridImage(
  work: ProjectRecord,
  shot: Shot,
  key: string,
  meta: Record<string, unknown>,
  onBump?: (key: string) => void,
): Promise<string> {
  await pushGridVersion(work.id, shot, key, onBump, work);
  const full = { ...meta, imageKey: key, createdAt: engineEnv().now() };
  const byKey = (isObject(shot.referenceImageMetaByKey) ? shot.referenceImageMetaByKey : {}) as Record<string, unknown>;
  byKey[key] = full;
  shot.referenceImageMetaByKey = byKey;
  shot.referenceImageMeta = { ...full };
  shot.gridKey = key;
  shot.gridStatus = 'done';
  shot.gridErr = '';
  onBump?.(key);
  return key;
}
