// One lexical rule for the paths an employee registration names: every
// employee file is read through the resolved path, never the written one, so
// the registry, the stage loader and the whole-template loader agree and the
// host's file guard never sees a ".." segment.

/** Why a path was refused; null when it stays inside the employee folder. */
export type EscapeReason = 'empty' | 'nul' | 'absolute' | 'parent';

export interface ResolvedEmployeePath {
  /** The path inside the employee folder with "." and "x/.." pairs dropped; empty when refused. */
  path: string;
  escape: EscapeReason | null;
}

const DRIVE = /^[A-Za-z]:[\\/]/;

/**
 * Resolves `raw` against the employee folder without touching the disk:
 * separators "/" and "\" split segments, empty and "." segments are dropped,
 * ".." removes the segment before it. A path that is empty, holds a NUL, is
 * absolute (leading slash, drive letter, UNC) or climbs above the folder is
 * refused; so is one that resolves to the folder itself.
 */
export function resolveEmployeePath(raw: unknown): ResolvedEmployeePath {
  const text = typeof raw === 'string' ? raw : '';
  if (text.trim() === '') return { path: '', escape: 'empty' };
  if (text.includes('\0')) return { path: '', escape: 'nul' };
  if (text.startsWith('/') || text.startsWith('\\') || DRIVE.test(text)) return { path: '', escape: 'absolute' };
  const out: string[] = [];
  for (const segment of text.split(/[\\/]/)) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (out.length === 0) return { path: '', escape: 'parent' };
      out.pop();
      continue;
    }
    out.push(segment);
  }
  if (out.length === 0) return { path: '', escape: 'parent' };
  return { path: out.join('/'), escape: null };
}

/** Folder and file joined with "/", the folder trimmed of slashes. */
export function employeeFile(employeeDir: string, rel: string): string {
  const dir = employeeDir.replace(/\\/g, '/').replace(/^\/+|\/+$/g, '');
  return dir ? dir + '/' + rel : rel;
}
