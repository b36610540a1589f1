// One-time migration of works that older versions kept in local storage
// into work folders on disk. Runs in the host only, until one run ends
// without failures; the local-storage entries are never removed.
import { invoke, isDesktopHost } from '@/host';
import { workRoot } from './workPaths';
import { projectsAccess } from './projectsAccess';
import { STORAGE_KEYS, readLocal, writeLocal } from './storageKeys';
import { showToast } from './toasts';
import { isObject } from './values';

type Rec = Record<string, unknown>;

function readEntries(): Rec[] {
  try {
    const value: unknown = JSON.parse(readLocal(STORAGE_KEYS.projects) ?? '');
    return Array.isArray(value) ? value.filter(isObject) : [];
  } catch {
    return [];
  }
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Every media key a record names, each once. */
export function recordMediaKeys(record: Rec): string[] {
  const keys = new Set<string>();
  const add = (v: unknown): void => {
    if (typeof v === 'string' && v !== '') keys.add(v);
  };
  for (const shot of Array.isArray(record.shots) ? record.shots.filter(isObject) : []) {
    add(shot.gridKey);
    add(shot.videoKey);
    if (Array.isArray(shot.gridKeys)) shot.gridKeys.forEach(add);
    if (Array.isArray(shot.videoHist)) for (const h of shot.videoHist.filter(isObject)) add(h.key);
  }
  for (const asset of Array.isArray(record.assets) ? record.assets.filter(isObject) : []) {
    add(asset.imageKey);
    add(asset.refKey);
  }
  return [...keys];
}

async function exists(root: string, rel: string): Promise<boolean> {
  try {
    return (await invoke('fs_exists', { root, rel })) === true;
  } catch {
    return false;
  }
}

export interface MigrationOutcome {
  migrated: number;
  failed: number;
}

/** Runs the migration when it is due; answers the counts (null when not run). */
export async function migrateLocalProjects(): Promise<MigrationOutcome | null> {
  if (!isDesktopHost() || readLocal(STORAGE_KEYS.migratedV2)) return null;
  const migrated: Rec[] = [];
  let failed = 0;
  for (const entry of readEntries()) {
    const cached = readLocal(STORAGE_KEYS.projectPrefix + text(entry.id));
    if (cached === null) continue;
    try {
      const record: unknown = JSON.parse(cached);
      if (!isObject(record) || !record.id) {
        failed++;
        continue;
      }
      const root = await workRoot(text(record.name) || text(entry.name) || String(record.id));
      // An existing project.json is the newer truth and is never overwritten.
      if (!(await exists(root, 'project.json'))) {
        await invoke('fs_write_text_atomic', { root, rel: 'project.json', content: JSON.stringify(record) });
      }
      migrated.push(record);
    } catch {
      failed++;
    }
  }
  if (failed > 0) {
    showToast(`项目迁移有 ${failed} 项失败，下次启动将重试（旧数据已保留）`, 'err');
    return { migrated: migrated.length, failed };
  }
  writeLocal(STORAGE_KEYS.migratedV2, String(Date.now()));
  if (migrated.length > 0) {
    showToast(`已迁移 ${migrated.length} 个项目到磁盘存档`, 'ok');
    void copyMedia(migrated);
  }
  return { migrated: migrated.length, failed };
}

/** Reads each named medium once, which copies media still held only in the browser store. */
async function copyMedia(records: Rec[]): Promise<void> {
  const access = projectsAccess();
  if (!access) return;
  for (const record of records) {
    for (const key of recordMediaKeys(record)) {
      await access.blobGet(String(record.id), key).catch(() => null);
    }
  }
}
