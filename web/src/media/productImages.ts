// Product images of an e-commerce plan: their media keys, and which stored
// images a plan commit deletes or keeps.
import { isObject } from '@/shell/values';
import type { ProjectRecord } from '@/records/projectRecord';
import { mediaKeyCensus } from './engine/versions';
import { fileBaseName } from '@/shell/text/fileNames';

const NAME_MAX = 24;

/** "产品图/{product id}/{name}_{n}.{ext}" for the n-th image of a product. */
export function productImageKey(productId: string, fileName: string, n: number): string {
  const file = fileBaseName(String(fileName ?? ''));
  const dot = file.lastIndexOf('.');
  const stem = dot > 0 ? file.slice(0, dot) : file;
  const rawExt = dot > 0 ? file.slice(dot + 1).toLowerCase() : '';
  const ext = rawExt === 'jpeg' ? 'jpg' : ['png', 'jpg', 'webp'].includes(rawExt) ? rawExt : 'png';
  const name = [...stem.replace(/[\s\\/:*?"<>|]+/g, '_')].slice(0, NAME_MAX).join('') || '产品图';
  return `产品图/${productId}/${name}_${n}.${ext}`;
}

export interface ProductImageCleanupInput {
  project: Pick<ProjectRecord, 'assets' | 'shots'> & { [key: string]: unknown };
  /** The product rows of the plan as committed (their images name kept keys). */
  drafts?: Array<{ images?: Array<{ key?: unknown }>; imageKeys?: unknown[] }>;
  temporaryKeys?: Iterable<string>;
  detachedKeys?: Iterable<string>;
}

/**
 * After a plan commit: temporary and detached keys that neither the plan's
 * products nor the work use are deleted; temporary keys still used are kept.
 */
export function productImageCleanupPlan(i: ProductImageCleanupInput): { deleteKeys: string[]; committedTemporaryKeys: string[] } {
  const inUse = mediaKeyCensus(i.project);
  for (const row of i.drafts ?? []) {
    for (const img of row.images ?? []) if (isObject(img) && typeof img.key === 'string' && img.key) inUse.add(img.key);
    for (const k of row.imageKeys ?? []) if (typeof k === 'string' && k) inUse.add(k);
  }
  const temporary = [...new Set(i.temporaryKeys ?? [])];
  const deleteKeys: string[] = [];
  for (const k of [...temporary, ...(i.detachedKeys ?? [])]) if (!inUse.has(k) && !deleteKeys.includes(k)) deleteKeys.push(k);
  return { deleteKeys, committedTemporaryKeys: temporary.filter((k) => inUse.has(k)) };
}
