// A captured video frame stored as the shot's grid image, like a generated one.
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
