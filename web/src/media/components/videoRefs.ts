// The uploaded references of a shot's video request: which files count as
// references, their storage keys and clipboard names, adding a batch (all or
// nothing) and removing one reference without deleting a file that another
// part of the work still uses.
import { allowClipboardRead, errorText } from '@/host';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { blobCopyAbsolute, blobDel, blobSet } from '@/works/media/mediaStorage';
import { mediaKeyCensus, removeGridVersion } from '@/media/engine';
import type { RefKind, VideoReference, VideoSelection } from '@/media/compose';
import { fileExtension } from '@/shell/text/fileNames';

const EXTS: Record<RefKind, string[]> = {
  image: ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff'],
  video: ['mp4', 'mov', 'webm', 'mkv', 'avi', 'm4v'],
  audio: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'wma'],
};

/** MIME type → extension, for naming clipboard files. */
const MIME_EXT: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'image/gif': 'gif',
  'image/tiff': 'tif',
  'video/mp4': 'mp4',
  'video/quicktime': 'mov',
  'video/webm': 'webm',
  'video/x-matroska': 'mkv',
  'video/x-msvideo': 'avi',
  'video/x-m4v': 'm4v',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/mp4': 'm4a',
  'audio/aac': 'aac',
  'audio/flac': 'flac',
  'audio/ogg': 'ogg',
  'audio/x-ms-wma': 'wma',
};

export const REF_PICKER_ACCEPT = ['image/*', 'video/*', 'audio/*', ...Object.values(EXTS).flat().map((e) => `.${e}`)].join(',');


/** A reference file's kind by MIME type, else by extension; null when not accepted. */
export function refKindOf(file: { name: string; type?: string }): RefKind | null {
  const major = (file.type ?? '').split('/')[0];
  if (major === 'image' || major === 'video' || major === 'audio') return major;
  const ext = fileExtension(file.name.trim(), { alphanumeric: true });
  return (Object.keys(EXTS) as RefKind[]).find((k) => EXTS[k].includes(ext)) ?? null;
}

/** "clipboard-{ms}-{i}{.ext}", the extension from the MIME table (none when unknown). */
export function clipboardRefName(mime: string, ms: number, i: number): string {
  const ext = MIME_EXT[mime.toLowerCase()];
  return `clipboard-${ms}-${i}${ext ? `.${ext}` : ''}`;
}

const randomTail = (): string => Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');

/** "video{kind}_{shotId}_{8 base-36 characters}", no extension. */
export function refUploadKey(kind: RefKind, shotId: string): string {
  return `video${kind}_${shotId}_${randomTail()}`;
}

/** "已跳过不支持的文件：a、b、c…": the first three names. */
export function skippedText(names: readonly string[]): string {
  return `已跳过不支持的文件：${names.slice(0, 3).join('、')}${names.length > 3 ? '…' : ''}`;
}

export const LIST_OF: Record<RefKind, 'videoRefKeys' | 'videoVideoRefKeys' | 'videoAudioRefKeys'> = {
  image: 'videoRefKeys',
  video: 'videoVideoRefKeys',
  audio: 'videoAudioRefKeys',
};

const keysOf = (shot: Shot, kind: RefKind): string[] => {
  const v = shot[LIST_OF[kind]];
  return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];
};

/** One file to add: its bytes (picked, dropped or pasted) or a path on this machine (dropped from the desktop). */
export interface RefSource {
  name: string;
  type?: string;
  blob?: Blob;
  path?: string;
}

/** Where stored references go (replaced in tests to make one store fail). */
export const refMedia = {
  store: (projectId: string, key: string, src: RefSource): Promise<void> =>
    src.blob ? blobSet(projectId, key, src.blob) : blobCopyAbsolute(projectId, key, src.path ?? ''),
  remove: (projectId: string, key: string): Promise<void> => blobDel(projectId, key),
};

export interface BatchOutcome {
  kind: 'success' | 'error' | 'warning';
  text: string;
  /** The unaccepted names' notice, shown beside the outcome. */
  skipped?: string;
}

/**
 * Stores the accepted files one at a time and appends their keys (images,
 * then videos, then audio). When any store fails, the lists are put back and
 * this batch's stored files deleted. `persist` saves the work in either case.
 */
export async function addRefBatch(work: ProjectRecord, shot: Shot, files: readonly RefSource[], persist: () => Promise<unknown>, onBump?: (key: string) => void): Promise<BatchOutcome> {
  const accepted: Array<{ src: RefSource; kind: RefKind }> = [];
  const skipped: string[] = [];
  for (const src of files) {
    const kind = refKindOf(src);
    if (kind) accepted.push({ src, kind });
    else skipped.push(src.name);
  }
  const skippedNote = skipped.length ? { skipped: skippedText(skipped) } : {};
  if (!accepted.length) return { kind: 'warning', text: '未选择可用的参考文件', ...skippedNote };
  const before = { image: keysOf(shot, 'image'), video: keysOf(shot, 'video'), audio: keysOf(shot, 'audio') };
  const added: Record<RefKind, string[]> = { image: [], video: [], audio: [] };
  const stored: string[] = [];
  try {
    for (const { src, kind } of accepted) {
      const key = refUploadKey(kind, shot.id);
      await refMedia.store(work.id, key, src);
      stored.push(key);
      added[kind].push(key);
    }
  } catch (e) {
    for (const kind of Object.keys(before) as RefKind[]) shot[LIST_OF[kind]] = before[kind];
    for (const key of stored) {
      await refMedia.remove(work.id, key).catch(() => undefined);
      onBump?.(key);
    }
    await persist();
    return { kind: 'error', text: `添加参考失败，已回滚本批文件：${errorText(e)}`, ...skippedNote };
  }
  for (const kind of ['image', 'video', 'audio'] as const) shot[LIST_OF[kind]] = [...before[kind], ...added[kind]];
  await persist();
  const parts = [
    added.image.length ? `图×${added.image.length}` : '',
    added.video.length ? `视频×${added.video.length}` : '',
    added.audio.length ? `音频×${added.audio.length}` : '',
  ].filter(Boolean);
  return { kind: 'success', text: `已添加参考：${parts.join(' · ')}`, ...skippedNote };
}

/** Whether a reference can be removed from the row: the storyboard image and uploads. */
export function isRemovableRef(ref: Pick<VideoReference, 'origin'>): boolean {
  return ref.origin !== 'asset';
}

const UPLOAD_KIND: Partial<Record<VideoReference['origin'], RefKind>> = { 'upload-image': 'image', 'upload-video': 'video', 'upload-audio': 'audio' };

/**
 * Removes one reference: the storyboard image leaves the shot's versions and
 * the disk; an upload leaves its list, and its file goes unless the work
 * still uses the key (the same upload listed twice, a version, an asset).
 * The caller saves the work.
 */
export async function removeVideoRef(work: ProjectRecord, shot: Shot, plan: Pick<VideoSelection, 'allReferences'>, ref: VideoReference, onBump?: (key: string) => void): Promise<void> {
  if (ref.origin === 'storyboard') {
    removeGridVersion(shot, ref.blobKey);
    await refMedia.remove(work.id, ref.blobKey).catch(() => undefined);
    onBump?.(ref.blobKey);
    return;
  }
  const kind = UPLOAD_KIND[ref.origin];
  if (!kind) return;
  // The n-th upload of its kind in the plan is the n-th entry of its list.
  const at = plan.allReferences.filter((r) => r.origin === ref.origin).indexOf(ref);
  const list = keysOf(shot, kind);
  const index = list[at] === ref.blobKey ? at : list.indexOf(ref.blobKey);
  if (index < 0) return;
  list.splice(index, 1);
  shot[LIST_OF[kind]] = list;
  if (mediaKeyCensus(work).has(ref.blobKey)) return;
  await refMedia.remove(work.id, ref.blobKey).catch(() => undefined);
  onBump?.(ref.blobKey);
}

/**
 * The reference files of the clipboard; a refused read and an empty clipboard
 * are errors in words. Call it in the click that pastes: the host lets the web
 * view read the clipboard only when asked in that same click, before anything
 * is awaited.
 */
export async function clipboardRefFiles(now = Date.now()): Promise<RefSource[]> {
  let items: ClipboardItems;
  try {
    allowClipboardRead();
    items = await navigator.clipboard.read();
  } catch {
    throw new Error('没从剪贴板读到图片/视频/音频（可能没给剪贴板权限）');
  }
  const out: RefSource[] = [];
  for (const item of items) {
    // One file per item: its first media representation.
    const type = item.types.find((t) => /^(image|video|audio)\//.test(t));
    if (!type) continue;
    const blob = await item.getType(type);
    out.push({ name: clipboardRefName(type, now, out.length), type, blob });
  }
  if (!out.length) throw new Error('剪贴板里没有图片/视频/音频');
  return out;
}
