// External roots: works that live in a folder the user picked elsewhere on
// disk. The list is kept in memory, in `.workspace/roots.json` under the
// works root (the whole list, every key of every entry), and in local storage
// as a name-to-path object that seeds the file and stands in when it fails.
import { errorText, invoke, isDesktopHost } from '@/host';
import { STORAGE_KEYS, readLocal, writeLocal } from './storageKeys';
import { archiveRootArg } from './archiveRoot';

export interface ExternalRoot {
  /** The work id; absent for roots known only from local storage. */
  id?: string;
  /** The work's name, unique among the roots. */
  name: string;
  /** The absolute folder. */
  path: string;
  /** Keys written by other versions are kept as they are. */
  [key: string]: unknown;
}

export const ROOTS_FILE = 'roots.json';
const WORKSPACE_FOLDER = '.workspace';

let roots: ExternalRoot[] | null = null;
/** Writes of roots.json, one after another, so the file ends with the latest list. */
let writeChain: Promise<void> = Promise.resolve();

function readLocalRoots(): ExternalRoot[] {
  const text = readLocal(STORAGE_KEYS.externalRoots);
  if (!text) return [];
  try {
    const map: unknown = JSON.parse(text);
    if (typeof map !== 'object' || map === null || Array.isArray(map)) return [];
    return Object.entries(map as Record<string, unknown>)
      .filter((e): e is [string, string] => e[0] !== '' && typeof e[1] === 'string' && e[1] !== '')
      .map(([name, path]) => ({ name, path }));
  } catch {
    return [];
  }
}

function list(): ExternalRoot[] {
  roots ??= readLocalRoots();
  return roots;
}

function workspaceFolder(): Promise<string> {
  return invoke('ws_default_root', { name: WORKSPACE_FOLDER, customRoot: archiveRootArg() });
}

/**
 * Writes the list to local storage and, in the host, to roots.json. Never
 * rejects: local storage stands in when the file cannot be written.
 */
function storeRoots(): Promise<void> {
  const snapshot = list().map((r) => ({ ...r }));
  const map: Record<string, string> = {};
  for (const r of snapshot) map[r.name] = r.path;
  writeLocal(STORAGE_KEYS.externalRoots, JSON.stringify(map));
  if (!isDesktopHost()) return Promise.resolve();
  writeChain = writeChain.then(async () => {
    try {
      const dir = await workspaceFolder();
      await invoke('fs_write_text_atomic', { root: dir, rel: ROOTS_FILE, content: JSON.stringify(snapshot, null, 2) });
    } catch (e) {
      console.warn('[external-roots] roots.json 落盘失败（localStorage 已冗余兜底）', errorText(e));
    }
  });
  return writeChain;
}

/**
 * Loads the list once at page start: roots.json wins when it holds a JSON
 * array (also an empty one); otherwise local storage seeds the file. Never fails.
 */
export async function initExternalRoots(): Promise<void> {
  if (!isDesktopHost()) {
    roots = readLocalRoots();
    return;
  }
  let dir: string;
  try {
    dir = await workspaceFolder();
  } catch {
    roots = readLocalRoots();
    return;
  }
  try {
    const parsed: unknown = JSON.parse(await invoke('fs_read_text', { root: dir, rel: ROOTS_FILE }));
    if (Array.isArray(parsed)) {
      roots = parsed.filter(
        (e): e is ExternalRoot =>
          typeof e === 'object' && e !== null && typeof e.name === 'string' && typeof e.path === 'string',
      );
      return;
    }
  } catch {
    // Missing or unreadable: seeded from local storage below.
  }
  roots = readLocalRoots();
  await storeRoots();
}

/** The root's path, or "". */
export function getExternalRoot(name: string): string {
  return list().find((r) => r.name === name)?.path ?? '';
}

export function hasExternalRoot(name: string): boolean {
  return list().some((r) => r.name === name);
}

export function getExternalEntryById(id: string): ExternalRoot | undefined {
  return list().find((r) => r.id === id);
}

/**
 * Updates the path (and the id, when given) of the root of that name, or
 * appends a new root; then stores the list. The change is visible at once;
 * the returned promise (which never rejects) settles when it is stored.
 */
export function setExternalRoot(name: string, path: string, id?: string): Promise<void> {
  const entry = list().find((r) => r.name === name);
  if (entry) {
    entry.path = path;
    if (id !== undefined) entry.id = id;
  } else {
    list().push(id !== undefined ? { id, name, path } : { name, path });
  }
  return storeRoots();
}

export function removeExternalRoot(name: string): Promise<void> {
  const i = list().findIndex((r) => r.name === name);
  if (i < 0) return Promise.resolve();
  list().splice(i, 1);
  return storeRoots();
}

/** A copy of the list. */
export function externalRoots(): ExternalRoot[] {
  return list().map((r) => ({ ...r }));
}

/** Forgets the loaded list (tests). */
export function resetExternalRootsForTest(): void {
  roots = null;
  writeChain = Promise.resolve();
}
