// Where works data lives: the folder of a work, of a product line, the works
// root and its sessions and logs folders. The host owns the layout; this
// module asks it for paths and adds the work-name mapping (external roots,
// drafts, product lines). Outside the host every path is the text "browser".
import { invoke, isDesktopHost } from '@/host';
import { archiveRootArg } from './archiveRoot';
import { getExternalRoot } from './externalRoots';
import type { ProductType } from './productLines';

/** The answer of every path function outside the host. */
export const BROWSER_PATH = 'browser';

const LINES: readonly ProductType[] = ['palvo', 'comic', 'ecom', 'drama'];
const LINE_FOLDERS = ['.palvo', '.comic', '.ecom', '.drama'];
/** Lines whose entries each publication replaces; "drama" entries survive. */
const REPLACED_LINES: readonly ProductType[] = ['palvo', 'comic', 'ecom'];

let draftNames = new Set<string>();
const projectLines = new Map<string, ProductType>();

export function setDraftNames(names: Iterable<string>): void {
  draftNames = new Set([...names].filter((n) => n !== ''));
}

export function isDraftName(name: string): boolean {
  return draftNames.has(name);
}

/** Publishes the lines of the non-draft, non-external works. */
export function setProjectLines(entries: Iterable<{ name: string; line: unknown }>): void {
  for (const [name, line] of [...projectLines]) {
    if (REPLACED_LINES.includes(line)) projectLines.delete(name);
  }
  for (const { name, line } of entries) {
    if (LINES.includes(line as ProductType)) projectLines.set(name, line as ProductType);
  }
}

export function getProjectLine(name: string): ProductType | undefined {
  return projectLines.get(name);
}

/** A work's folder: its external root, else its draft folder, else its line folder. */
export async function workRoot(name: string, create = true): Promise<string> {
  if (!isDesktopHost()) return BROWSER_PATH;
  const external = getExternalRoot(name);
  if (external) return external;
  const customRoot = archiveRootArg();
  if (isDraftName(name)) return invoke('ws_draft_root', { name, customRoot, create });
  return invoke('ws_default_root', { name, customRoot, create, line: getProjectLine(name) ?? 'palvo' });
}

export async function lineRoot(line: string, name: string, create = true): Promise<string> {
  if (!isDesktopHost()) return BROWSER_PATH;
  return invoke('ws_default_root', { name, customRoot: archiveRootArg(), create, line });
}

export async function sessionsRoot(): Promise<string> {
  if (!isDesktopHost()) return BROWSER_PATH;
  return invoke('ws_default_root', { name: '.sessions', customRoot: archiveRootArg() });
}

/** The works root: the sessions folder without its last component. */
export async function dataRoot(): Promise<string> {
  const sessions = await sessionsRoot();
  if (sessions === BROWSER_PATH) return sessions;
  return sessions.replace(/[\\/]+$/, '').replace(/[\\/]*\.sessions$/, '').replace(/[\\/]+$/, '');
}

export async function logsRoot(): Promise<string> {
  if (!isDesktopHost()) return BROWSER_PATH;
  return invoke('ws_default_root', { name: '.logs', customRoot: archiveRootArg() });
}

async function exists(root: string, rel: string): Promise<boolean> {
  return invoke('fs_exists', { root, rel });
}

/**
 * Heals a work path stored before the line folders existed
 * ("…/skill-data/<work>" → "…/skill-data/.<line>/<work>"). Anything else,
 * and every failure, answers the path unchanged.
 */
export async function healArchivedAbsPath(path: string): Promise<string> {
  if (!isDesktopHost() || !path) return path;
  const m = path
    .replace(/\\/g, '/')
    .replace(/\/+$/, '')
    .match(/^(.*\/skill-data)\/([^/]+)$/);
  if (!m) return path;
  const [, base, name] = m as unknown as [string, string, string];
  if (name.startsWith('.')) return path;
  try {
    if (await exists(base, name)) return path;
    for (const folder of LINE_FOLDERS) {
      if (await exists(base, `${folder}/${name}`)) return `${base}/${folder}/${name}`;
    }
  } catch {
    // A failed look-up leaves the path as stored.
  }
  return path;
}

/** Moves drafts of the old layout ("<works root>/<name>") into ".drafts"; errors skip the name. */
export async function migrateDraftsToHidden(names: string[]): Promise<void> {
  if (!isDesktopHost() || names.length === 0) return;
  let root: string;
  try {
    root = await dataRoot();
  } catch {
    return;
  }
  if (root === BROWSER_PATH) return;
  for (const name of names) {
    if (!name) continue;
    try {
      if ((await exists(root, name)) && !(await exists(root, `.drafts/${name}`))) {
        await invoke('fs_rename', { root, fromRel: name, toRel: `.drafts/${name}` });
      }
    } catch {
      // One draft that cannot move does not stop the others.
    }
  }
}

/** Forgets drafts and lines (tests). */
export function resetWorkPathsForTest(): void {
  draftNames = new Set();
  projectLines.clear();
}
