// Turning a work into an editor draft: the steps every export shares (name,
// folder, media lookup, probe, placement, writing) and the shot export.
import { apiFetch } from '@/net/apiFetch';
import { isStopRequested } from '@/shell/runFlags';
import { assetAbsPath, blobGet, blobUrl, writeBlobAtomic } from '@/works/media/mediaStorage';
import type { Shot } from '@/records/projectRecord';
import { DraftAssembler, STILL_MATERIAL_US, defaultDraftContext, slashPath, type DraftContext, type DraftFile } from './draftFiles';
import { prepareDraftFolder, writeDraftFiles } from './draftWriter';
import type { PlanHolder } from '@/records/workPlan';
import { zeroPad } from '@/shell/text/digits';

export interface ExportProgress {
  phase: 'processing' | 'writing' | 'done';
  done: number;
  total: number;
  current: string;
}
export type ProgressCallback = (p: ExportProgress) => void;

/**
 * The media of a shot: a file stored on disk comes as its absolute path and
 * an address the page loads it from (its bytes are never read: it is probed
 * through the address and referenced where it is); other media as bytes.
 */
export interface ShotMedia {
  blob: Blob | null;
  path: string | null;
  still: boolean;
  url?: string;
}

/** Probe answer: seconds and pixels, zeros when unknown. */
export interface MediaProbe {
  duration: number;
  width: number;
  height: number;
}

/** The work fields the exports read. */
export interface ExportWork extends PlanHolder {
  id: string;
  name: string;
  shots: Shot[];
  episodes?: Array<{ id: string; index: number }>;
  [key: string]: unknown;
}

/** What the exports reach outside themselves; tests replace parts of it. */
export interface ExportDeps {
  readMedia(work: ExportWork, shot: Shot): Promise<ShotMedia | null>;
  probe(media: ShotMedia): Promise<MediaProbe>;
  writeMedia(draftDir: string, rel: string, blob: Blob): Promise<void>;
  context: DraftContext;
  stopped(): boolean;
}

export const STOPPED_TEXT = '已停止';
const BATCH = 8;
const PROBE_TIMEOUT_MS = 8000;
export const DEFAULT_CANVAS = { width: 1080, height: 1920 };
const ZERO_PROBE: MediaProbe = { duration: 0, width: 0, height: 0 };

/** The draft name: forbidden characters become "_", at most 80 characters, empty gives the default. */
export function draftNameOf(name: string | undefined, fallback: string): string {
  const clean = [...(name ?? '').replace(/[\\/:*?"<>|]/g, '_')].slice(0, 80).join('');
  return clean || fallback;
}

async function storedMedia(work: ExportWork, key: string): Promise<Omit<ShotMedia, 'still'> | null> {
  if (!key) return null;
  const path = await assetAbsPath(work.id, key).catch(() => null);
  const url = path ? await blobUrl(work.id, key).catch(() => null) : null;
  if (path && url) return { blob: null, path, url };
  const blob = await blobGet(work.id, key).catch(() => null);
  return blob ? { blob, path } : null;
}

/** The video stored under `videoKey`, else `videoUrl` fetched, else the storyboard image as a still. */
export async function readShotMedia(work: ExportWork, shot: Shot): Promise<ShotMedia | null> {
  const video = await storedMedia(work, shot.videoKey);
  if (video) return { ...video, still: false };
  if (shot.videoUrl) {
    try {
      const res = await apiFetch(shot.videoUrl);
      if (res.ok) return { blob: await res.blob(), path: null, still: false };
    } catch {
      // A failed request counts as no video.
    }
  }
  const still = await storedMedia(work, shot.gridKey);
  return still ? { ...still, still: true } : null;
}

/** Loads the media into a hidden element; zeros after a load error, 8 s without answer or outside a document. */
export function probeMediaInPage(media: ShotMedia): Promise<MediaProbe> {
  if (typeof document === 'undefined') return Promise.resolve(ZERO_PROBE);
  const own = !media.url && !!media.blob && typeof URL.createObjectURL === 'function';
  const url = media.url ?? (own ? URL.createObjectURL(media.blob!) : '');
  if (!url) return Promise.resolve(ZERO_PROBE);
  return new Promise<MediaProbe>((resolve) => {
    let settled = false;
    let release = (): void => undefined;
    const finish = (p: MediaProbe): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      // A media element keeps its decoder until its source goes; a long export would pile them up.
      release();
      if (own) URL.revokeObjectURL(url);
      resolve(p);
    };
    // What a video told before its size was known; answered if the size never comes.
    let partial: MediaProbe = ZERO_PROBE;
    const timer = setTimeout(() => finish(partial), PROBE_TIMEOUT_MS);
    if (media.still) {
      const img = new Image();
      img.onload = () => finish({ duration: 0, width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => finish(ZERO_PROBE);
      img.src = url;
    } else {
      const el = document.createElement('video');
      el.preload = 'metadata';
      el.muted = true;
      // The media pipeline can announce the duration before the picture size: then it reads on until the size comes.
      const answer = (): void => {
        partial = { duration: Number.isFinite(el.duration) ? el.duration : 0, width: el.videoWidth, height: el.videoHeight };
        if (partial.width > 0 && partial.height > 0) finish(partial);
        else el.preload = 'auto';
      };
      el.onloadedmetadata = answer;
      el.onresize = answer;
      el.onloadeddata = answer;
      el.onerror = () => finish(partial);
      release = () => {
        el.onloadedmetadata = null;
        el.onresize = null;
        el.onloadeddata = null;
        el.onerror = null;
        el.removeAttribute('src');
        el.load();
      };
      el.src = url;
    }
  });
}

export const defaultExportDeps: ExportDeps = {
  readMedia: readShotMedia,
  probe: probeMediaInPage,
  writeMedia: (dir, rel, blob) => writeBlobAtomic(dir, rel, blob),
  context: defaultDraftContext,
  stopped: () => isStopRequested(),
};

export function checkStop(deps: ExportDeps): void {
  if (deps.stopped()) throw new Error(STOPPED_TEXT);
}

/** Media and probe of each item, eight at a time; a read failure counts as no media. */
export async function gatherMedia<T>(
  items: readonly T[],
  read: (item: T) => Promise<ShotMedia | null>,
  deps: ExportDeps,
): Promise<Array<{ media: ShotMedia; probe: MediaProbe } | null>> {
  const out: Array<{ media: ShotMedia; probe: MediaProbe } | null> = [];
  for (let i = 0; i < items.length; i += BATCH) {
    checkStop(deps);
    const batch = await Promise.all(
      items.slice(i, i + BATCH).map(async (item) => {
        const media = await read(item).catch(() => null);
        if (!media) return null;
        const probe = await deps.probe(media).catch(() => ZERO_PROBE);
        return { media, probe };
      }),
    );
    out.push(...batch);
  }
  return out;
}

const lastComponent = (p: string): string => slashPath(p).split('/').filter(Boolean).pop() ?? '';

/** References a file on disk where it is, else writes it into the draft folder; answers path and name. */
export async function placeMedia(
  draftDir: string,
  media: ShotMedia,
  rel: string,
  fallbackName: string,
  deps: ExportDeps,
): Promise<{ path: string; name: string }> {
  if (media.path) return { path: slashPath(media.path), name: lastComponent(media.path) || fallbackName };
  if (!media.blob) throw new Error('读取素材失败');
  await deps.writeMedia(draftDir, rel, media.blob);
  return { path: slashPath(draftDir).replace(/\/+$/, '') + '/' + rel, name: lastComponent(rel) || fallbackName };
}

/** Writes the six files with the closing progress events. */
export async function writeDraft(draftDir: string, files: DraftFile[], total: number, onProgress?: ProgressCallback): Promise<void> {
  onProgress?.({ phase: 'writing', done: total, total, current: '写入草稿文件' });
  await writeDraftFiles(draftDir, files);
  onProgress?.({ phase: 'done', done: total, total, current: '完成' });
}

/** The first run of digits and dots of a duration text ("5秒"), 0 when none or not positive. */
export function namedSeconds(text: unknown): number {
  const m = /[0-9.]+/.exec(typeof text === 'string' ? text : '');
  const v = m ? Number(m[0]) : 0;
  return Number.isFinite(v) && v > 0 ? v : 0;
}

/**
 * The shots an export takes: all, or those of one episode, where shots
 * without an episode belong to the first one, as everywhere in a work.
 */
export function shotsToExport(work: Pick<ExportWork, 'shots' | 'episodes'>, episodeId?: string): Shot[] {
  const all = work.shots ?? [];
  if (!episodeId) return all;
  const first = [...(work.episodes ?? [])].sort((a, b) => a.index - b.index)[0]?.id;
  return all.filter((s) => (s.episodeId || first) === episodeId);
}

/** The refusal for videos whose length neither the file nor the shot tells. */
export function unreadableVideosText(shots: readonly Shot[]): string {
  const names = shots.slice(0, 8).map((s) => `镜 ${s.epIndex ?? s.index}`);
  return `${names.join('、')}${shots.length > 8 ? ' 等' : ''} 的视频读不出时长，分镜里也没写时长，导出已停止（未写入草稿文件）。请在分镜里填写时长（如“5秒”），或重新生成该镜视频后再导出。`;
}

const numericIndex = (s: Shot): number => (typeof s.index === 'number' && Number.isFinite(s.index) ? s.index : 0);
const secondsToUs = (s: number): number => Math.max(1, Math.round(s * 1_000_000));

export interface ShotExportOptions {
  draftRoot: string;
  draftName?: string;
  imageDurSec?: number;
  episodeId?: string;
}

export interface ShotExportResult {
  draftDir: string;
  usedShots: number;
}

/** The work's shots in order, each shown by its video or else its storyboard still, into one video track. */
export async function exportShotsToJianying(
  work: ExportWork,
  options: ShotExportOptions,
  onProgress?: ProgressCallback,
  deps: ExportDeps = defaultExportDeps,
): Promise<ShotExportResult> {
  const shots = [...shotsToExport(work, options.episodeId)].sort((a, b) => numericIndex(a) - numericIndex(b));
  if (shots.length === 0) throw new Error('没有分镜可导出');
  if (!options.draftRoot) throw new Error('请先指定剪映草稿目录');
  const draftName = draftNameOf(options.draftName, '漫剧');
  const draftDir = await prepareDraftFolder(options.draftRoot, draftName);

  const gathered = await gatherMedia(shots, (s) => deps.readMedia(work, s), deps);
  if (!gathered.some(Boolean)) throw new Error('所有分镜都没有可用的视频/图片产物');
  // A video whose length cannot be read lasts its shot's named length; without
  // one the clip would be a sliver followed by a silent gap, so the export stops.
  const unreadable = shots.filter((s, i) => {
    const g = gathered[i];
    return g && !g.media.still && !(g.probe.duration > 0) && namedSeconds(s.duration) === 0;
  });
  if (unreadable.length > 0) throw new Error(unreadableVideosText(unreadable));
  const sized = gathered.find((g) => g && g.probe.width > 0 && g.probe.height > 0);
  const canvas = sized ? { width: sized.probe.width, height: sized.probe.height } : DEFAULT_CANVAS;

  const draft = new DraftAssembler(deps.context);
  const segments = [];
  let cursor = 0;
  for (const [i, shot] of shots.entries()) {
    const g = gathered[i];
    if (!g) continue;
    checkStop(deps);
    onProgress?.({ phase: 'processing', done: i + 1, total: shots.length, current: '镜 ' + (shot.epIndex ?? shot.index) });
    const { media, probe } = g;
    const ext = media.still ? '.png' : '.mp4';
    const rel = `ksp_draft/mat_${zeroPad(i + 1, 3)}${ext}`;
    const placed = await placeMedia(draftDir, media, rel, `mat_${i + 1}${ext}`, deps);
    const named = namedSeconds(shot.duration);
    const fallback = options.imageDurSec && options.imageDurSec > 0 ? options.imageDurSec : 3;
    const seconds = media.still ? named || fallback : probe.duration > 0 ? probe.duration : named;
    const length = secondsToUs(seconds);
    const materialUs = media.still ? STILL_MATERIAL_US : secondsToUs(seconds);
    const used = media.still ? length : Math.min(materialUs, length);
    segments.push(
      draft.addVideoClip({
        media: {
          path: placed.path,
          name: placed.name,
          width: probe.width || 1080,
          height: probe.height || 1920,
          durationUs: materialUs,
          still: media.still,
          hasAudio: !media.still,
        },
        sourceUs: used,
        startUs: cursor,
        durationUs: used,
        speed: 1,
        volume: 1,
      }),
    );
    cursor += length;
  }
  if (segments.length > 0) draft.addTrack('video', segments);
  const files = draft.files({ draftDir, draftRoot: options.draftRoot, draftName }, canvas, cursor);
  await writeDraft(draftDir, files, shots.length, onProgress);
  return { draftDir, usedShots: segments.length };
}
