// Uploads onto a shot: which dropped or picked file a card takes, the name of
// a clipboard image, and storing a file as a new grid or video version.
import { type ProjectRecord, type Shot } from '@/records/projectRecord';
import { blobCopyAbsolute, blobSet } from '@/works/media/mediaStorage';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { shotGridLayout } from '@/media/assetTemplates';
import { pushVideoVersion, setShotGridImage } from '@/media/engine';
import { fileBaseName, fileExtension } from '@/shell/text/fileNames';

export const ONLY_MEDIA_TEXT = '只收图片或视频';
const IMAGE_EXTS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif'];
const VIDEO_EXTS = ['mp4', 'mov', 'webm', 'mkv'];


/** The kind of a file by MIME type, else by its name's extension; null when neither image nor video. */
export function mediaKindOf(file: { name: string; type?: string }): 'image' | 'video' | null {
  if (file.type?.startsWith('image/')) return 'image';
  if (file.type?.startsWith('video/')) return 'video';
  const ext = fileExtension(file.name, { alphanumeric: true });
  if (IMAGE_EXTS.includes(ext)) return 'image';
  if (VIDEO_EXTS.includes(ext)) return 'video';
  return null;
}

/** The first image or video file by MIME type, else the first by extension; null when none. */
export function pickShotMedia<F extends { name: string; type?: string }>(files: readonly F[]): { file: F; kind: 'image' | 'video' } | null {
  const byType = files.find((f) => f.type?.startsWith('image/') || f.type?.startsWith('video/'));
  const file = byType ?? files.find((f) => mediaKindOf({ name: f.name }) !== null);
  const kind = file ? mediaKindOf(file) : null;
  return file && kind ? { file, kind } : null;
}

const CLIPBOARD_EXT: Record<string, string> = { 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif', 'image/bmp': 'bmp' };

/** "clipboard-{ms}.{ext}": jpg, webp, gif or bmp by MIME type, else png. */
export function clipboardFileName(mime: string, nowMs: number): string {
  return `clipboard-${nowMs}.${CLIPBOARD_EXT[mime.toLowerCase()] ?? 'png'}`;
}

/** The extension a stored upload keeps: the name's, else the MIME type's. */
function uploadExt(name: string, mime: string, kind: 'image' | 'video'): string {
  const ext = fileExtension(name, { alphanumeric: true });
  if ((kind === 'image' ? IMAGE_EXTS : VIDEO_EXTS).includes(ext)) return ext === 'jpeg' ? 'jpg' : ext;
  const sub = mime.split('/')[1]?.toLowerCase() ?? '';
  if (sub === 'jpeg') return 'jpg';
  if (sub === 'quicktime') return 'mov';
  return sub && /^[a-z0-9]{2,5}$/.test(sub) ? sub : kind === 'image' ? 'png' : 'mp4';
}

/** The first dropped path whose name ends in an image or video extension; null when none. */
export function pickDroppedPath(paths: readonly string[]): { path: string; name: string; kind: 'image' | 'video' } | null {
  for (const path of paths) {
    const name = fileBaseName(path);
    const kind = mediaKindOf({ name });
    if (kind) return { path, name, kind };
  }
  return null;
}

/**
 * Stores `blob` as the shot's new current image (meta `manual_upload`, its
 * panel layout when the shot's texts name one) or video; answers the key.
 * The caller saves the work.
 */
export function storeShotUpload(
  work: ProjectRecord,
  shot: Shot,
  blob: Blob,
  name: string,
  kind: 'image' | 'video',
  onBump?: (key: string) => void,
): Promise<string> {
  return storeShotMedia(work, shot, uploadExt(name, blob.type, kind), kind, (key) => blobSet(work.id, key, blob), onBump);
}

/** As `storeShotUpload`, for a file on disk (a drop from the desktop), copied into the work. */
export function storeShotPath(work: ProjectRecord, shot: Shot, path: string, kind: 'image' | 'video', onBump?: (key: string) => void): Promise<string> {
  const name = fileBaseName(path);
  return storeShotMedia(work, shot, uploadExt(name, '', kind), kind, (key) => blobCopyAbsolute(work.id, key, path), onBump);
}

async function storeShotMedia(
  work: ProjectRecord,
  shot: Shot,
  ext: string,
  kind: 'image' | 'video',
  write: (key: string) => Promise<void>,
  onBump?: (key: string) => void,
): Promise<string> {
  if (kind === 'video') {
    const key = await shotMediaKey(work, shot, 'video', ext);
    await write(key);
    await pushVideoVersion(work.id, shot, { key }, onBump, work);
    shot.videoKey = key;
    shot.videoUrl = '';
    shot.status = 'done';
    shot.err = '';
    onBump?.(key);
    return key;
  }
  const key = await shotMediaKey(work, shot, 'grid', ext);
  await write(key);
  const layout = shotGridLayout(shot);
  const meta = {
    mode: 'manual_upload',
    storyFrameScope: layout ? 'grid_panels' : 'whole_image',
    ...(layout ? { gridLayout: layout } : {}),
  };
  return setShotGridImage(work, shot, key, meta, onBump);
}
