// Bringing the result of an interrupted run into its work without generating
// again: first from a file already on disk, else by asking the provider for
// the finished task and storing it as the newest version of the shot or asset.
import { executeQueryImage, executeQueryVideo, type QueryOptions } from '@/sites/generateMedia';
import { isObject } from '@/shell/values';
import { type Asset, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { loadProject } from '@/works/projectsDisk';
import { useProjectsStore } from '@/works/projectsStore';
import { assetMediaKey, shotMediaKey } from '@/works/media/mediaKeys';
import { blobGet, blobSetDataUri, dataUriToBlob } from '@/works/media/mediaStorage';
import { restoreQueryUrl } from '../runlog/mask';
import { type RunLogEntry, hasRemoteTask } from '../runlog/types';
import { errorText } from '@/host';

export const RETRIEVE_HISTORY_LIMIT = 8;

export const T = {
  notRetrievable: '这条记录没有可查询的任务 ID 或查询地址',
  noWork: '对应项目不在工作区，无法写入时间轴',
  noAsset: '对应资产已不在项目里',
  noShot: '对应镜头已不在项目里',
  assetBusy: '该资产正在生成中，请等当前任务结束后再取回',
  shotBusy: '该镜正在生成中，请等当前任务结束后再取回',
  healSaveFailed: '成片已在磁盘，但项目保存失败，请检查磁盘后重试',
  queryFailed: '站点查询失败',
  nothing: '站点未返回成片',
  undecodable: '取回的文件无法解析',
  badVideo: '取回的文件不是有效视频',
  badImage: '取回的文件不是有效图片',
  remoteSaveFailed: '成片已写入但项目保存失败，请检查磁盘后重试',
} as const;

export type RetrieveResult = { ok: true; mode: 'heal' | 'remote'; outputKey: string } | { ok: false; error: string };

export interface RetrieveDeps {
  findWork(id: string): Promise<ProjectRecord | null>;
  saveWork(work: ProjectRecord): Promise<boolean>;
  blobGet(projectId: string, key: string): Promise<Blob | null>;
  blobSetDataUri(projectId: string, key: string, dataUri: string): Promise<void>;
  queryVideo(o: QueryOptions): Promise<string | string[]>;
  queryImage(o: QueryOptions): Promise<string | string[]>;
  /** Extra options for the provider query (the site state; tests). */
  queryOptions?: Partial<QueryOptions>;
  /** Whether a generation of the target runs right now (beyond its pending status). */
  isBusy?(projectId: string, targetId: string): boolean;
}

const defaultDeps = (): RetrieveDeps => ({
  async findWork(id) {
    const store = useProjectsStore();
    return store.getProjectById(id) ?? (await loadProject(id));
  },
  saveWork: (work) => useProjectsStore().persistProject(work),
  blobGet,
  blobSetDataUri,
  queryVideo: executeQueryVideo,
  queryImage: executeQueryImage,
});

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function canRetrieve(rec: Pick<RunLogEntry, 'remoteTaskId' | 'remoteQueryUrl' | 'status'> | null | undefined): boolean {
  if (!rec) return false;
  return hasRemoteTask(rec) && (rec.status === 'ok' || rec.status === 'error' || rec.status === 'stopped');
}

type Target = { kind: 'asset'; asset: Asset } | { kind: 'shot'; shot: Shot };

function findTarget(work: ProjectRecord, rec: RunLogEntry): Target | string {
  if (rec.kind === 'asset') {
    const name = text(rec.assetName).trim();
    const asset = (work.assets ?? []).find((a) => text(a.name).trim() === name);
    return asset ? { kind: 'asset', asset } : T.noAsset;
  }
  const shot = (work.shots ?? []).find((s) => s.id === rec.shotId);
  return shot ? { kind: 'shot', shot } : T.noShot;
}

const family = (rec: RunLogEntry): 'video/' | 'image/' => (rec.kind === 'video' ? 'video/' : 'image/');

function ascii(b: Uint8Array, at: number, s: string): boolean {
  return b.length >= at + s.length && [...s].every((c, i) => b[at + i] === c.charCodeAt(0));
}

/** The media family of stored bytes ("image/", "video/"), from their first bytes, else the key's extension. */
export function storedFamily(head: Uint8Array, key: string): string {
  if (ascii(head, 1, 'PNG') || (head[0] === 0xff && head[1] === 0xd8) || ascii(head, 0, 'GIF8') || (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WEBP'))) return 'image/';
  if (ascii(head, 4, 'ftyp') || (head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3)) return 'video/';
  const ext = (/\.([a-z0-9]+)$/i.exec(key)?.[1] ?? '').toLowerCase();
  if (['png', 'jpg', 'jpeg', 'webp', 'gif'].includes(ext)) return 'image/';
  if (['mp4', 'mov', 'webm', 'm4v'].includes(ext)) return 'video/';
  return '';
}

const EXT: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
};

const normalKey = (key: string): string =>
  key
    .replace(/\\/g, '/')
    .trim()
    .replace(/^assets\//i, '')
    .replace(/^\/+/, '');

/** Makes a key the target's newest version (files of dropped versions stay on disk). */
export function applyRetrievedKey(work: ProjectRecord, rec: RunLogEntry, key: string): string | null {
  const target = findTarget(work, rec);
  if (typeof target === 'string') return target;
  if (target.kind === 'asset') {
    const a = target.asset;
    const keys = Array.isArray(a.imageKeys) ? [...(a.imageKeys as string[])] : [];
    if (a.imageKey && !keys.includes(a.imageKey)) keys.push(a.imageKey);
    if (!keys.includes(key)) keys.push(key);
    a.imageKeys = keys;
    a.imageKey = key;
    a.status = 'done';
    a.err = '';
    return null;
  }
  const s = target.shot;
  if (rec.kind === 'video') {
    const hist: Array<Record<string, unknown>> = Array.isArray(s.videoHist) ? [...(s.videoHist as Array<Record<string, unknown>>)] : [];
    if (hist.length === 0 && s.videoKey) hist.push({ key: s.videoKey });
    if (!hist.some((h) => isObject(h) && h.key === key)) hist.push({ key });
    while (hist.length > RETRIEVE_HISTORY_LIMIT) hist.shift();
    s.videoHist = hist;
    s.videoKey = key;
    s.videoUrl = '';
    s.status = 'done';
    s.err = '';
    return null;
  }
  const keys: string[] = [];
  for (const k of [...(Array.isArray(s.gridKeys) ? (s.gridKeys as unknown[]) : []), s.gridKey, key]) {
    if (typeof k === 'string' && k && !keys.includes(k)) keys.push(k);
  }
  while (keys.length > RETRIEVE_HISTORY_LIMIT) keys.shift();
  s.gridKeys = keys;
  s.gridKey = key;
  s.gridStatus = 'done';
  s.gridErr = '';
  return null;
}

const KIND_MISMATCH = /^取回的(视频|图片)不是合法的 data:/;

async function headOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(0, 16).arrayBuffer());
}

/** Retrieves a run's result; every failure is answered, never thrown. On success the record turns "ok". */
export async function retrieveRunResult(rec: RunLogEntry, deps: Partial<RetrieveDeps> = {}): Promise<RetrieveResult> {
  const d = { ...defaultDeps(), ...deps };
  try {
    return await retrieve(rec, d);
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

async function retrieve(rec: RunLogEntry, d: RetrieveDeps): Promise<RetrieveResult> {
  const fail = (error: string): RetrieveResult => ({ ok: false, error });
  if (!canRetrieve(rec)) return fail(T.notRetrievable);
  const work = await d.findWork(rec.projectId).catch(() => null);
  if (!work) return fail(T.noWork);
  const target = findTarget(work, rec);
  if (typeof target === 'string') return fail(target);
  if (target.kind === 'asset') {
    if (target.asset.status === 'pending' || d.isBusy?.(work.id, target.asset.id)) return fail(T.assetBusy);
  } else {
    const status = rec.kind === 'video' ? target.shot.status : target.shot.gridStatus;
    if (status === 'pending' || d.isBusy?.(work.id, target.shot.id)) return fail(T.shotBusy);
  }
  const want = family(rec);
  const done = (mode: 'heal' | 'remote', outputKey: string): RetrieveResult => {
    rec.outputKey = outputKey;
    rec.status = 'ok';
    delete rec.error;
    delete rec.interrupted;
    return { ok: true, mode, outputKey };
  };

  // Heal from a file that is already there.
  const existing = normalKey(text(rec.outputKey));
  if (existing) {
    const blob = await d.blobGet(work.id, existing).catch(() => null);
    if (blob && blob.size > 0 && (blob.type ? blob.type.startsWith(want) : storedFamily(await headOf(blob), existing) === want)) {
      const missing = applyRetrievedKey(work, rec, existing);
      if (missing) return fail(missing);
      if (!(await d.saveWork(work).catch(() => false))) return fail(T.healSaveFailed);
      return done('heal', existing);
    }
  }

  // Ask the provider, with the site's current secrets back in the query URL.
  const query: QueryOptions = {
    ...(d.queryOptions ?? {}),
    modelRef: { siteId: rec.siteId, modelName: rec.modelName },
    taskId: text(rec.remoteTaskId).trim(),
    queryUrl: restoreQueryUrl(text(rec.remoteQueryUrl).trim(), rec.siteId),
    ...(rec.remoteQueryAuth ? { queryAuth: rec.remoteQueryAuth as QueryOptions['queryAuth'] } : {}),
  };
  let answer: string | string[];
  try {
    answer = rec.kind === 'video' ? await d.queryVideo(query) : await d.queryImage(query);
  } catch (e) {
    const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    if (KIND_MISMATCH.test(message)) return fail(rec.kind === 'video' ? T.badVideo : T.badImage);
    return fail(message || T.queryFailed);
  }
  const texts = (Array.isArray(answer) ? answer : [answer]).filter((x) => typeof x === 'string' && x.trim() !== '');
  const uri = texts[texts.length - 1];
  if (!uri) return fail(T.nothing);
  let blob: Blob;
  try {
    blob = dataUriToBlob(uri);
  } catch (e) {
    return fail(errorText(e, { fallback: T.undecodable }));
  }
  if (blob.size === 0 || !blob.type.startsWith(want)) return fail(rec.kind === 'video' ? T.badVideo : T.badImage);

  const ext = EXT[blob.type] ?? (rec.kind === 'video' ? 'mp4' : 'png');
  const key =
    target.kind === 'asset'
      ? await assetMediaKey(work, target.asset, ext)
      : await shotMediaKey(work, target.shot, rec.kind === 'video' ? 'video' : 'grid', ext);
  await d.blobSetDataUri(work.id, key, uri);
  const missing = applyRetrievedKey(work, rec, key);
  if (missing) return fail(missing);
  if (!(await d.saveWork(work).catch(() => false))) return fail(T.remoteSaveFailed);
  return done('remote', key);
}
