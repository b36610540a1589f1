// The folder of a work's media in the host, by work id: short-drama works
// ("drama:<id>") from their own list, every other work from the works list.
import { STORAGE_KEYS, readLocal } from '@/shell/storageKeys';
import { isObject } from '@/shell/values';
import { externalRoots } from '@/shell/externalRoots';
import { lineRoot, workRoot } from '@/shell/workPaths';

const DRAMA_LIST_KEY = 'drama_projects_v1';
const DRAMA_PREFIX = 'drama:';

function listed(key: string, id: string): string | null {
  try {
    const list: unknown = JSON.parse(readLocal(key) ?? '[]');
    if (!Array.isArray(list)) return null;
    const entry = list.find((e) => isObject(e) && e.id === id);
    return entry && typeof entry.name === 'string' ? entry.name : null;
  } catch {
    return null;
  }
}

/** A short-drama name as a folder name (the rule of the drama line). */
export function dramaFolderName(name: string): string {
  const cut = Array.from(
    name
      .replace(/[\\/:*?"<>|]/g, '_')
      .replace(/[\u0000-\u001f\u007f]/g, '')
      .replace(/[ .]+$/, ''),
  )
    .slice(0, 80)
    .join('')
    .trim();
  return cut || 'untitled';
}

/** The work's folder, or null for an id that no list holds. */
export async function mediaWorkFolder(projectId: string, create = true): Promise<string | null> {
  if (projectId.startsWith(DRAMA_PREFIX)) {
    // The drama list may hold the id with or without its prefix.
    const name = listed(DRAMA_LIST_KEY, projectId.slice(DRAMA_PREFIX.length)) ?? listed(DRAMA_LIST_KEY, projectId);
    return name === null ? null : lineRoot('drama', dramaFolderName(name), create);
  }
  const name = listed(STORAGE_KEYS.projects, projectId);
  return name === null ? null : workRoot(name, create);
}

/** Whether a folder is one of the external roots (outside the works root). */
export function isExternalFolder(folder: string): boolean {
  const clean = folder.replace(/\\/g, '/').replace(/\/+$/, '');
  return externalRoots().some((r) => r.path.replace(/\\/g, '/').replace(/\/+$/, '') === clean);
}
