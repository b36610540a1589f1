// The player's clips: one per shot with a playable video, in the work's
// order. A shot with only a remote link has it downloaded and stored first,
// so that frames of it can be captured; the clips' real lengths; the capture
// into the next shot and the batch of tail frames.
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { blobSet, blobUrl } from '@/works/media/mediaStorage';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { captureTailFrame, captureVideoFrame, clampCaptureTime, downloadRemoteVideo, probeVideoDuration, writeFrameToShot } from '@/media/frames';
import { errorText } from '@/host';
import { sleep } from '@/shell/util';

export interface PlayerClip {
  id: string;
  idx: number;
  projectOrder: number;
  url: string;
  /** The clip's real length ("3秒"); empty until it is known (the script's duration is not the clip's). */
  durationText: string;
  shot: Shot;
  canCaptureFrame: boolean;
  captureUnavailableReason: string;
  mediaKey: string;
}

export interface ClipLoadOptions {
  shotIds?: readonly string[];
  /** Saves the work; false or a throw means it was not saved. */
  persist: () => Promise<boolean | void>;
  onBump?: (key: string) => void;
  toast?: (text: string, kind: 'ok' | 'err' | 'warn') => void;
  download?: (url: string) => Promise<Blob>;
}

const REMOTE_ONLY = '当前视频只有远程直链，未找到对应本地视频文件，暂不能裁帧';

/** The shots the player covers, in the work's order. */
export function playerShots(work: ProjectRecord, shotIds?: readonly string[]): Shot[] {
  const only = shotIds ? new Set(shotIds) : null;
  return (work.shots ?? []).filter((s) => !only || only.has(s.id));
}

export const shotIdx = (s: Shot): number => (typeof s.epIndex === 'number' && s.epIndex > 0 ? s.epIndex : s.index);

async function saved(persist: ClipLoadOptions['persist']): Promise<boolean> {
  try {
    return (await persist()) !== false;
  } catch {
    return false;
  }
}

/** Stores a downloaded remote video as the shot's video; answers the key. */
async function adoptRemote(work: ProjectRecord, shot: Shot, blob: Blob, o: ClipLoadOptions): Promise<string> {
  const remote = shot.videoUrl;
  const key = await shotMediaKey(work, shot, 'video', 'mp4');
  await blobSet(work.id, key, blob);
  shot.videoKey = key;
  shot.videoUrl = '';
  if (Array.isArray(shot.videoHist)) shot.videoHist = shot.videoHist.map((h) => (h && !h.key && h.url === remote ? { key } : h));
  o.onBump?.(key);
  if (!(await saved(o.persist))) o.toast?.('远程视频已下载，但项目保存失败', 'err');
  return key;
}

export async function loadPlayerClips(work: ProjectRecord, o: ClipLoadOptions): Promise<PlayerClip[]> {
  const clips: PlayerClip[] = [];
  const all = work.shots ?? [];
  const shots = playerShots(work, o.shotIds);
  // Stored clips are looked up all at once (their host calls overlap); remote
  // links are then downloaded and stored one after another, in order.
  const storedUrls = await Promise.all(
    shots.map((shot) => {
      const key = (shot.videoKey || '').trim();
      return key ? blobUrl(work.id, key).catch(() => null) : null;
    }),
  );
  for (const [i, shot] of shots.entries()) {
    const base = { id: shot.id, idx: shotIdx(shot), projectOrder: all.indexOf(shot), durationText: '', shot };
    const key = (shot.videoKey || '').trim();
    const stored = key ? storedUrls[i] : null;
    if (key && stored) {
      clips.push({ ...base, url: stored, canCaptureFrame: true, captureUnavailableReason: '', mediaKey: key });
      continue;
    }
    const remote = (shot.videoUrl || '').trim();
    if (!remote) continue;
    try {
      const blob = await (o.download ?? downloadRemoteVideo)(remote);
      const k = await adoptRemote(work, shot, blob, o);
      const url = await blobUrl(work.id, k);
      if (!url) throw new Error('视频本地文件不存在');
      clips.push({ ...base, url, canCaptureFrame: true, captureUnavailableReason: '', mediaKey: k });
    } catch (e) {
      const why = errorText(e);
      clips.push({ ...base, url: remote, canCaptureFrame: false, captureUnavailableReason: why ? `${REMOTE_ONLY}：${why}` : REMOTE_ONLY, mediaKey: '' });
    }
  }
  return clips;
}

/** A length in seconds as the list shows it: "3秒", "2.5秒"; empty when unknown. */
export function clipLengthText(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  return `${Number(seconds.toFixed(1))}秒`;
}

/**
 * Measures the stored clips one after another and writes each length into
 * its clip (the list shows them as they arrive). A clip that cannot be
 * measured keeps an empty text until it plays; remote-only clips wait for
 * their playback. `cancelled` stops the run (the dialog closed).
 */
export async function measureClipLengths(
  work: Pick<ProjectRecord, 'name'>,
  clips: readonly PlayerClip[],
  o: { probe?: (key: string) => Promise<number>; cancelled?: () => boolean } = {},
): Promise<void> {
  const probe = o.probe ?? ((key: string) => probeVideoDuration(work, key));
  for (const clip of clips) {
    if (o.cancelled?.()) return;
    if (!clip.mediaKey || clip.durationText) continue;
    try {
      clip.durationText = clipLengthText(await probe(clip.mediaKey));
    } catch {
      // No ffmpeg or an unreadable file: the length shows once the clip plays.
    }
  }
}

/** The clip to start with: the given shot's, else the first at or after its place in the work. */
export function startClipIndex(clips: readonly PlayerClip[], work: ProjectRecord, startShotId: string): number {
  const exact = clips.findIndex((c) => c.id === startShotId);
  if (exact >= 0) return exact;
  const at = (work.shots ?? []).findIndex((s) => s.id === startShotId);
  const after = at < 0 ? -1 : clips.findIndex((c) => c.projectOrder >= at);
  return after >= 0 ? after : clips.length ? 0 : -1;
}

export interface CaptureContext {
  project: ProjectRecord;
  persist: ClipLoadOptions['persist'];
  onBump?: (key: string) => void;
}

/**
 * The frame at `seconds` (kept inside the video) written as `target`'s grid
 * image; answers the message to show. Throws with the capture's error.
 */
export async function captureToShot(ctx: CaptureContext, clip: PlayerClip, target: Shot, seconds: number, duration: number | undefined, hd: boolean): Promise<string> {
  const png = await captureVideoFrame(ctx.project, clip.mediaKey, clampCaptureTime(seconds, duration), { scale: hd ? 2 : 1 });
  await writeFrameToShot(ctx.project, clip.shot, target, png, ctx.onBump);
  if (!(await saved(ctx.persist))) return '裁帧已写入内存，但项目保存失败';
  return `已写入镜 #${shotIdx(target)} 分镜图`;
}

export interface BatchItem {
  clip: PlayerClip;
  next: Shot;
}

export interface BatchReport {
  written: number;
  skipped: number;
  errors: string[];
}

/** Tail frames of each clip into its next shot, one at a time, 40 ms apart. */
export async function runTailBatch(
  ctx: CaptureContext,
  items: readonly BatchItem[],
  o: { offset: number; hd: boolean; onProgress?: (text: string) => void; onSkip?: (text: string) => void; sleep?: (ms: number) => Promise<void>; cancelled?: () => boolean },
): Promise<BatchReport> {
  const pause = o.sleep ?? sleep;
  const report: BatchReport = { written: 0, skipped: 0, errors: [] };
  for (const { clip, next } of items) {
    if (o.cancelled?.()) break;
    o.onProgress?.(`镜 #${clip.idx} -> 镜 #${shotIdx(next)}`);
    await pause(40);
    try {
      const png = await captureTailFrame(ctx.project, clip.mediaKey, Math.max(0, o.offset), { scale: o.hd ? 2 : 1 });
      await writeFrameToShot(ctx.project, clip.shot, next, png, ctx.onBump);
      if (!(await saved(ctx.persist))) throw new Error('项目保存失败');
      report.written++;
    } catch (e) {
      const msg = errorText(e);
      report.skipped++;
      report.errors.push(msg);
      o.onSkip?.(`跳过镜 #${clip.idx}：${msg}`);
    }
    await pause(40);
  }
  return report;
}
