// Scanning the chosen folder for asset images and reading card names, types
// and sequence numbers from their paths. Links are never followed: a link
// could pull a file from outside the chosen folder into a work, or loop.
import { errorText, invoke } from '@/host';
import {
  type AssetKind,
  type FolderScan,
  IMAGE_EXTENSIONS,
  MAX_IMAGE_BYTES,
  MAX_SCAN_DEPTH,
  MAX_SCAN_IMAGES,
  type RejectedFile,
  type ScannedImage,
} from './importTypes';
import { nfc } from './assetTable';

export interface ListedEntry {
  name: string;
  is_dir: boolean;
  size: number;
  /** Set by the host for symbolic links. */
  is_link?: boolean;
}

/** Lists a folder below the chosen one ("" is the chosen folder itself). */
export type DirLister = (rel: string) => Promise<ListedEntry[]>;

export function hostLister(folder: string): DirLister {
  return (rel) => invoke('fs_list_dir', { root: folder, rel });
}

/** Compares by code points; a shorter path comes before a longer one with the same start. */
export function comparePaths(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.codePointAt(i)!;
    const y = b.codePointAt(j)!;
    if (x !== y) return x - y;
    i += x > 0xffff ? 2 : 1;
    j += y > 0xffff ? 2 : 1;
  }
  return a.length - i - (b.length - j);
}

export function imageExtension(fileName: string): string | null {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = fileName.slice(dot + 1).toLowerCase();
  return (IMAGE_EXTENSIONS as readonly string[]).includes(ext) ? ext : null;
}

export interface ScanOptions {
  /** Lets the window draw between folders. */
  yieldEvery?: () => Promise<void>;
  /** Hears the number of images found so far, after each folder. */
  onProgress?: (found: number) => void;
}

/**
 * Walks the chosen folder depth first in listing order: images of a usable
 * size are collected (at most 5,000), empty or oversized ones rejected,
 * links reported and skipped, folders deeper than 32 levels left out.
 */
export async function scanImageFolder(folder: string, lister: DirLister = hostLister(folder), options: ScanOptions = {}): Promise<FolderScan> {
  const images: ScannedImage[] = [];
  const rejected: RejectedFile[] = [];
  let limited = false;
  let stop = false;
  const walk = async (rel: string, depth: number): Promise<void> => {
    let entries: ListedEntry[];
    try {
      entries = await lister(rel);
    } catch (e) {
      if (depth === 0) throw e;
      return; // a sub-folder that cannot be listed is skipped
    }
    options.onProgress?.(images.length);
    await options.yieldEvery?.();
    for (const entry of entries) {
      if (stop) return;
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      const ext = entry.is_dir ? null : imageExtension(entry.name);
      if (entry.is_link) {
        if (entry.is_dir || ext) rejected.push({ path, size: 0, reason: 'link_skipped' });
        continue;
      }
      if (entry.is_dir) {
        if (depth + 1 > MAX_SCAN_DEPTH) {
          limited = true;
          continue;
        }
        await walk(path, depth + 1);
        continue;
      }
      if (!ext) continue;
      if (entry.size <= 0 || entry.size > MAX_IMAGE_BYTES) {
        rejected.push({ path, size: entry.size, reason: 'invalid_file_size' });
        continue;
      }
      const base = nfc(entry.name.slice(0, entry.name.length - ext.length - 1).trim());
      images.push({ path, ext, size: entry.size, baseName: base });
      if (images.length >= MAX_SCAN_IMAGES) {
        limited = true;
        stop = true;
        return;
      }
    }
  };
  try {
    await walk('', 0);
  } catch (e) {
    return { images: [], rejected: [], limited: false, error: errorText(e) };
  }
  images.sort((a, b) => comparePaths(a.path, b.path));
  rejected.sort((a, b) => comparePaths(a.path, b.path));
  return { images, rejected, limited };
}

/** The types a folder or sheet name hints at. */
export function typeHints(text: string): AssetKind[] {
  const out: AssetKind[] = [];
  if (text.includes('人物') || text.includes('角色')) out.push('character');
  if (text.includes('场景')) out.push('scene');
  if (text.includes('道具')) out.push('prop');
  return out;
}

export type PathType = { type: AssetKind } | { error: 'unrecognized_type' | 'ambiguous_type' };

/** An image's type from the folders on its path, else from the chosen folder's own name. */
export function pathType(imagePath: string, chosenFolderName: string): PathType {
  const segments = imagePath.split('/').slice(0, -1);
  let hints = new Set(segments.flatMap(typeHints));
  if (hints.size === 0) hints = new Set(typeHints(chosenFolderName));
  if (hints.size === 0) return { error: 'unrecognized_type' };
  if (hints.size > 1) return { error: 'ambiguous_type' };
  return { type: [...hints][0]! };
}

const PREFIXES: ReadonlyArray<readonly [string, AssetKind]> = [
  ['角色_', 'character'],
  ['人物_', 'character'],
  ['场景_', 'scene'],
  ['道具_', 'prop'],
];
const BRACKET_TAIL = /\s*[(（]\s*(\d+)\s*[)）]\s*$/;
const UNDERSCORE_TAIL = /_(\d+)$/;

export interface ImageName {
  name: string;
  seq: number;
  prefixType?: AssetKind;
}

function stripBrackets(text: string): { rest: string; num: number | null } {
  let rest = text;
  let num: number | null = null;
  for (let m = BRACKET_TAIL.exec(rest); m; m = BRACKET_TAIL.exec(rest)) {
    if (num === null) num = Number(m[1]);
    rest = rest.slice(0, m.index);
  }
  return { rest, num };
}

/** "角色_林（2）" → 林, 2, character; "A_1" → A, 1; "林" → 林, 0. */
export function parseImageName(baseName: string): ImageName {
  let rest = baseName;
  let prefixType: AssetKind | undefined;
  for (const [prefix, type] of PREFIXES) {
    if (rest.startsWith(prefix)) {
      rest = rest.slice(prefix.length);
      prefixType = type;
      break;
    }
  }
  const first = stripBrackets(rest);
  rest = first.rest;
  let underscore: number | null = null;
  const u = UNDERSCORE_TAIL.exec(rest);
  if (u) {
    underscore = Number(u[1]);
    rest = rest.slice(0, u.index);
  }
  const second = stripBrackets(rest);
  rest = second.rest;
  const seq = [underscore, first.num, second.num].find((n) => n !== null && n !== 0) ?? 0;
  return { name: rest.trim(), seq, ...(prefixType ? { prefixType } : {}) };
}
