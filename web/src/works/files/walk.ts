// The workspace walk behind glob and grep: depth first in listing order, at
// most 20 levels below the start, stopping at 2,000 files, never entering
// build and dependency folders. Also the glob pattern as a regular expression.
import { invoke } from '@/host';
import { isNotFound } from '@/pipeline/failures';

export const WALK_FILE_CAP = 2000;
const MAX_DEPTH = 20;
const SKIPPED_NAMES = new Set(['node_modules', '.git', 'target', 'dist', 'build', '.cache', '.vite', '.next']);

export interface FsEntry {
  name: string;
  is_dir: boolean;
  size: number;
  mtime?: number;
}

export interface WalkResult {
  /** Relative paths with "/", from the root (not from the start). */
  files: string[];
  capHit: boolean;
  startMissing: boolean;
  /** Folders whose listing failed other than by not being found. */
  skippedDirs: string[];
}

export const listDir = (root: string, rel: string): Promise<FsEntry[]> => invoke('fs_list_dir', { root, rel });

export async function walkWorkspace(root: string, start = ''): Promise<WalkResult> {
  const result: WalkResult = { files: [], capHit: false, startMissing: false, skippedDirs: [] };
  const visit = async (rel: string, depth: number): Promise<void> => {
    let entries: FsEntry[];
    try {
      entries = await listDir(root, rel);
    } catch (e) {
      if (isNotFound(e)) {
        if (rel === start) result.startMissing = true;
      } else result.skippedDirs.push(rel);
      return;
    }
    for (const entry of entries) {
      if (result.capHit) return;
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.is_dir) {
        if (SKIPPED_NAMES.has(entry.name) || depth >= MAX_DEPTH) continue;
        await visit(path, depth + 1);
      } else {
        result.files.push(path);
        if (result.files.length >= WALK_FILE_CAP) result.capHit = true;
      }
    }
  };
  await visit(start, 0);
  return result;
}

/** "**" any text with "/" (a following "/" absorbed), "*" any text without "/", "?" one such character. */
export function globToRegExp(pattern: string): RegExp {
  let source = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === '*' && pattern[i + 1] === '*') {
      source += '.*';
      i++;
      if (pattern[i + 1] === '/') {
        source = source.slice(0, -2) + '(?:.*/)?';
        i++;
      }
    } else if (c === '*') source += '[^/]*';
    else if (c === '?') source += '[^/]';
    else source += c.replace(/[.+^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${source}$`, 'i');
}
