// Version histories of a shot's grid images and videos (at most 8 each), and
// the census of every media key a work still uses. An evicted version's file
// is deleted only when no field of the work refers to its key any more: a
// composed board, a reference-image meta or an asset may share it.
import { planEcom, planOf, type PlanHolder } from '@/records/workPlan';
import { isObject } from '@/shell/values';
import type { ProjectRecord, Shot, VideoHistEntry } from '@/records/projectRecord';
import { blobDel } from '@/works/media/mediaStorage';

export const MAX_VERSIONS = 8;

type Bump = (key: string) => void;

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);

/** Every media key the work refers to. */
export function mediaKeyCensus(work: Pick<ProjectRecord, 'assets' | 'shots'> & PlanHolder & { [k: string]: unknown }): Set<string> {
  const out = new Set<string>();
  const add = (v: unknown): void => {
    const k = str(v);
    if (k) out.add(k);
  };
  for (const a of Array.isArray(work.assets) ? work.assets : []) {
    [a.imageKey, a.refKey, a.audioKey, ...strs(a.imageKeys), ...strs(a.audioKeys)].forEach(add);
  }
  for (const s of Array.isArray(work.shots) ? work.shots : []) {
    [s.gridKey, s.videoKey, s.composedKey, ...strs(s.gridKeys), ...strs(s.videoRefKeys), ...strs(s.videoVideoRefKeys), ...strs(s.videoAudioRefKeys)].forEach(add);
    for (const h of Array.isArray(s.videoHist) ? s.videoHist : []) if (isObject(h)) add(h.key);
    if (isObject(s.referenceImageMeta)) add(s.referenceImageMeta.imageKey);
    if (isObject(s.referenceImageMetaByKey)) {
      for (const [k, meta] of Object.entries(s.referenceImageMetaByKey)) {
        add(k);
        if (isObject(meta)) add(meta.imageKey);
      }
    }
  }
  const style = work.generationStyle;
  if (isObject(style)) add(style.referenceKey);
  const ecom = planEcom(planOf(work)) ?? {};
  for (const p of Array.isArray(ecom.products) ? ecom.products : []) {
    if (!isObject(p)) continue;
    strs(p.imageKeys).forEach(add);
    for (const img of Array.isArray(p.images) ? p.images : []) if (isObject(img)) add(img.key);
  }
  return out;
}

/** Deletes evicted files that nothing in the work (or the shot, without a work) uses. */
async function deleteUnused(projectId: string, keys: string[], inUse: Set<string>, onBump?: Bump): Promise<void> {
  for (const key of keys) {
    if (inUse.has(key)) continue;
    try {
      await blobDel(projectId, key);
    } catch {
      // A file that cannot be deleted stays; the history no longer lists it.
    }
    onBump?.(key);
  }
}

function censusOf(work: ProjectRecord | undefined, shot: Shot): Set<string> {
  return mediaKeyCensus(work ?? { assets: [], shots: [shot] });
}

/** Appends a grid image key; the oldest versions beyond 8 leave the history and, when unused, the disk. */
export async function pushGridVersion(projectId: string, shot: Shot, key: string, onBump?: Bump, work?: ProjectRecord): Promise<void> {
  const list = [...new Set([...strs(shot.gridKeys), str(shot.gridKey)].filter(Boolean))].filter((k) => k !== key);
  list.push(key);
  const evicted: string[] = [];
  while (list.length > MAX_VERSIONS) evicted.push(list.shift()!);
  shot.gridKeys = list;
  const metas = isObject(shot.referenceImageMetaByKey) ? (shot.referenceImageMetaByKey as Record<string, unknown>) : null;
  for (const k of evicted) if (metas) delete metas[k];
  await deleteUnused(projectId, evicted.filter((k) => k !== key), censusOf(work, shot), onBump);
}

/** Appends a video; the oldest beyond 8 leave the history and, when unused, the disk. */
export async function pushVideoVersion(projectId: string, shot: Shot, entry: { key: string }, onBump?: Bump, work?: ProjectRecord): Promise<void> {
  let hist: VideoHistEntry[] = Array.isArray(shot.videoHist) ? shot.videoHist.filter(isObject) : [];
  if (!Array.isArray(shot.videoHist)) {
    if (str(shot.videoKey)) hist = [{ key: str(shot.videoKey) }];
    else if (str(shot.videoUrl)) hist = [{ url: str(shot.videoUrl) }];
  }
  hist.push({ key: entry.key });
  const evicted: string[] = [];
  while (hist.length > MAX_VERSIONS) {
    const gone = hist.shift()!;
    if (gone.key) evicted.push(gone.key);
  }
  shot.videoHist = hist;
  // The shot's current video is about to become the new key; the old one counts as unused.
  const inUse = censusOf(work, shot);
  if (str(shot.videoKey) !== entry.key && evicted.includes(str(shot.videoKey))) inUse.delete(str(shot.videoKey));
  await deleteUnused(projectId, evicted.filter((k) => k !== entry.key), inUse, onBump);
}

/** Removes one grid version; answers the removed keys (callers delete the files) or null when absent. */
export function removeGridVersion(shot: Shot, key: string): { keys: string[] } | null {
  const list = strs(shot.gridKeys);
  const at = list.indexOf(key);
  if (at < 0 && str(shot.gridKey) !== key) return null;
  if (at >= 0) list.splice(at, 1);
  if (list.length) shot.gridKeys = list;
  else delete shot.gridKeys;
  const metas = isObject(shot.referenceImageMetaByKey) ? (shot.referenceImageMetaByKey as Record<string, unknown>) : null;
  if (metas) delete metas[key];
  if (str(shot.gridKey) === key) {
    const next = list[Math.min(at < 0 ? list.length - 1 : at, list.length - 1)];
    if (next) {
      shot.gridKey = next;
      const meta = metas?.[next];
      if (isObject(meta)) shot.referenceImageMeta = { ...meta };
      else delete shot.referenceImageMeta;
      if (shot.gridStatus !== 'pending') shot.gridStatus = 'done';
    } else {
      shot.gridKey = '';
      delete shot.referenceImageMeta;
      shot.gridStatus = 'idle';
    }
  }
  shot.gridErr = '';
  return { keys: [key] };
}

/** Removes one video version (by key or by url); answers the removed keys or null when absent. */
export function removeVideoVersion(shot: Shot, key: string, url = ''): { keys: string[] } | null {
  const hist: VideoHistEntry[] = Array.isArray(shot.videoHist) ? shot.videoHist.filter(isObject) : [];
  const at = hist.findIndex((h) => (key ? h.key === key : !!url && h.url === url));
  const isCurrent = key ? str(shot.videoKey) === key : !!url && str(shot.videoUrl) === url;
  if (at < 0 && !isCurrent) return null;
  if (at >= 0) hist.splice(at, 1);
  if (hist.length) shot.videoHist = hist;
  else delete shot.videoHist;
  if (isCurrent) {
    const next = hist[Math.min(at < 0 ? hist.length - 1 : at, hist.length - 1)];
    if (next) {
      shot.videoKey = str(next.key);
      shot.videoUrl = next.key ? '' : str(next.url);
      if (shot.status !== 'pending') shot.status = 'done';
    } else {
      shot.videoKey = '';
      shot.videoUrl = '';
      shot.status = 'idle';
    }
  }
  shot.err = '';
  return { keys: key ? [key] : [] };
}
