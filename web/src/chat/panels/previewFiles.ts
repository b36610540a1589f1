// The preview pane's file rules: which entries of the working root the tree
// hides, how names sort (folders first, Chinese numerals read as numbers),
// what kind of preview a file gets, and finding a file a message names.
import { allowAssetDirectory, assetMediaUrl, convertFileSrc } from '@/host/asset';
import { hostPlatform, joinHostPath } from '@/host/platform';
import { listDir, type FsEntry } from '@/works/files/walk';
import { exists } from '@/works/files/workFiles';

const HIDDEN_FILES = new Set(['project.json', 'project.json.bak', '作品.json']);
const HIDDEN_DIRS = new Set(['node_modules', 'target', 'dist', 'build', '.cache', '.vite', '.next']);

/** Entries the tree never shows: dot names, work records, build and dependency folders. */
export function isHiddenEntry(name: string): boolean {
  return name.startsWith('.') || HIDDEN_FILES.has(name) || HIDDEN_DIRS.has(name.toLowerCase());
}

const DIGITS: Record<string, number> = { 零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 };
const UNITS: Record<string, number> = { 十: 10, 百: 100, 千: 1000 };

/** A run of Chinese numerals as a number ("十二" 12, "一百零五" 105, "二〇二四" 2024). */
export function chineseNumber(run: string): number {
  if (![...run].some((c) => c in UNITS)) return Number([...run].map((c) => DIGITS[c] ?? 0).join(''));
  let total = 0;
  let digit = 0;
  for (const c of run) {
    if (c in UNITS) {
      total += (digit || 1) * UNITS[c]!;
      digit = 0;
    } else digit = DIGITS[c] ?? 0;
  }
  return total + digit;
}

const sortKey = (name: string): string => name.replace(/[零〇一二两三四五六七八九十百千]+/g, (run) => String(chineseNumber(run)));
const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

/** Folders before files; names with their numerals compared as numbers. */
export function compareEntries(a: FsEntry, b: FsEntry): number {
  if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
  return collator.compare(sortKey(a.name), sortKey(b.name)) || collator.compare(a.name, b.name);
}

/** The visible entries of one folder, sorted. */
export async function listTreeFolder(root: string, rel: string): Promise<FsEntry[]> {
  const entries = await listDir(root, rel);
  return entries.filter((e) => !isHiddenEntry(e.name)).sort(compareEntries);
}

export type PreviewKind = 'markdown' | 'code' | 'text' | 'html' | 'image' | 'video' | 'audio' | 'unsupported';

const CODE = new Set(['json', 'js', 'ts', 'tsx', 'vue', 'css', 'yml', 'yaml', 'xml', 'py', 'csv', 'srt', 'sh', 'toml', 'ini']);
const TEXT = new Set(['txt', 'log', 'text', 'ass', 'vtt']);
const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp']);
const VIDEO = new Set(['mp4', 'mov', 'webm', 'mkv', 'avi']);
const AUDIO = new Set(['mp3', 'wav', 'ogg', 'm4a', 'flac', 'aac']);

/** The largest text shown as a highlighted block; larger ones are shown plain. */
export const CODE_PREVIEW_LIMIT = 2_000_000;

/** The preview a file gets by its extension; a file without one under an "assets" folder is an image. */
export function previewKind(rel: string): PreviewKind {
  const name = rel.split('/').pop() ?? rel;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (!ext) return rel.split('/').slice(0, -1).includes('assets') ? 'image' : 'text';
  if (ext === 'md' || ext === 'markdown') return 'markdown';
  if (ext === 'html' || ext === 'htm') return 'html';
  if (CODE.has(ext)) return 'code';
  if (TEXT.has(ext)) return 'text';
  if (IMAGE.has(ext)) return 'image';
  if (VIDEO.has(ext)) return 'video';
  if (AUDIO.has(ext)) return 'audio';
  return 'unsupported';
}

/** A tab's name: at most 15 characters, then "…". */
export function tabLabel(name: string): string {
  const chars = Array.from(name);
  return chars.length > 15 ? chars.slice(0, 15).join('') + '…' : name;
}

/** A code file's text as shown: JSON pretty-printed when it parses. */
export function codeText(rel: string, text: string): string {
  if (!/\.json$/i.test(rel)) return text;
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/** A name from a message as a relative path: "\" read as "/", leading "./", "/" and "\" removed. */
export function cleanChipPath(name: string): string {
  return name.trim().replace(/\\/g, '/').replace(/^(\.\/|\/)+/, '');
}

const FIND_DEPTH = 6;

/**
 * The relative path of a file a message names: the name itself when it
 * exists under the root, else the first file of that name at most six levels
 * down (hidden folders skipped); null when there is none.
 */
export async function findNamedFile(root: string, name: string): Promise<string | null> {
  const rel = cleanChipPath(name);
  if (!rel || rel.split('/').includes('..')) return null;
  if (await exists(root, rel).catch(() => false)) return rel;
  const base = rel.split('/').pop()!;
  const visit = async (dir: string, depth: number): Promise<string | null> => {
    let entries: FsEntry[];
    try {
      entries = await listTreeFolder(root, dir);
    } catch {
      return null;
    }
    const here = entries.find((e) => !e.is_dir && e.name === base);
    if (here) return dir ? `${dir}/${here.name}` : here.name;
    if (depth >= FIND_DEPTH) return null;
    for (const e of entries) {
      if (!e.is_dir) continue;
      const found = await visit(dir ? `${dir}/${e.name}` : e.name, depth + 1);
      if (found) return found;
    }
    return null;
  };
  return visit('', 1);
}

/** The absolute path of a file under the root, with the host's separator. */
export const absolutePath = (root: string, rel: string): string => joinHostPath(root, ...rel.split('/'));

/** An address the preview can load an image, video, audio or HTML file from. */
export async function previewAddress(root: string, rel: string, kind: PreviewKind): Promise<string> {
  await allowAssetDirectory(root);
  const path = absolutePath(root, rel);
  return kind === 'video' || kind === 'audio' ? assetMediaUrl(path, hostPlatform()) : convertFileSrc(path);
}
