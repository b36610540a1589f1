// The projects store: the list of works, the one open work, and every
// operation that creates, opens and saves a work. Views change the open
// record in memory and ask the store to persist it; a failed save leaves the
// record as it is and says why.
import { defineStore } from 'pinia';
import { ref, toRaw } from 'vue';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import { STORAGE_KEYS, readLocal, writeLocal } from '@/shell/storageKeys';
import { getExternalRoot } from '@/shell/externalRoots';
import {
  NAME_SEPARATOR_TEXT,
  type ProjectIndexEntry,
  type ProjectRecord,
  hasNameSeparator,
  indexEntryOf,
  newProject,
} from '@/records/projectRecord';
import type { ProductType } from '@/shell/productLines';
import { isExternalRootBroken, isInternalProjectConflict, scanDiskProjects, uniqueWorkName } from './projectsAdoption';
import {
  STALE_SAVE_MESSAGE,
  clearDiskStale,
  isDiskStale,
  loadProject,
  loadProjectsIndex,
  projectJsonExists,
  readCachedProject,
  saveProject,
  saveProjectsIndexLocal,
} from './projectsDisk';
import type { PersistOptions, ProjectsStoreContext } from './projectsStoreContext';
import { episodeActions, migrateEpisodes, shouldMigrateEpisodesOnOpen } from './projectsStoreEpisodes';
import { lifecycleActions } from './projectsStoreLifecycle';
import { currentStoreMode } from './storeMode';
import { migrateDraftsToHidden, setDraftNames, setProjectLines } from '@/shell/workPaths';

export { shouldMigrateEpisodesOnOpen } from './projectsStoreEpisodes';

type PersistListener = (record: ProjectRecord) => void;
const persistListeners = new Set<PersistListener>();

/** Runs after every successful persist that was not asked to stay quiet; returns the remover. */
export function onProjectPersisted(listener: PersistListener): () => void {
  persistListeners.add(listener);
  return () => persistListeners.delete(listener);
}

/**
 * Folds the works scan into the list: unknown works are adopted by a
 * non-external entry of the same name or added at the front; non-external
 * entries take the disk's figures. Answers whether anything changed.
 */
export function mergeRecoveredDiskProjects(list: ProjectIndexEntry[], rows: ProjectIndexEntry[]): boolean {
  let changed = false;
  for (const row of rows) {
    if (!row.hasProjectJson || row.id.startsWith('dir:')) continue;
    let entry = list.find((e) => e.id === row.id);
    if (!entry) {
      entry = list.find((e) => !e.external && e.name === row.name);
      if (!entry) {
        list.unshift({ ...row });
        changed = true;
        continue;
      }
      entry.id = row.id;
      changed = true;
    }
    if (entry.external) continue;
    for (const key of ['name', 'updatedAt', 'shots', 'assets'] as const) {
      if (entry[key] !== row[key]) {
        (entry as Record<string, unknown>)[key] = row[key];
        changed = true;
      }
    }
    if (row.productType && entry.productType !== row.productType) {
      entry.productType = row.productType;
      changed = true;
    }
  }
  return changed;
}

function publishNames(list: ProjectIndexEntry[]): string[] {
  const drafts = list.filter((e) => e.draft).map((e) => e.name);
  setDraftNames(drafts);
  setProjectLines(
    list.filter((e) => !e.draft && !e.external).map((e) => ({ name: e.name, line: e.productType ?? 'palvo' })),
  );
  return drafts;
}

export const useProjectsStore = defineStore('projects', () => {
  const list = ref<ProjectIndexEntry[]>([]);
  const current = ref<ProjectRecord | null>(null);
  const staleDiskIds = ref(new Set<string>());
  const cache = new Map<string, ProjectRecord>();
  const deleting = new Set<string>();
  const staleWarned = new Set<string>();
  const lastErrors = new Map<string, string>();

  function saveList(): void {
    saveProjectsIndexLocal(toRaw(list.value));
    publishNames(list.value);
  }

  function forget(id: string): void {
    cache.delete(id);
    list.value = list.value.filter((e) => e.id !== id);
    if (current.value?.id === id) {
      current.value = null;
      try {
        localStorage.removeItem(STORAGE_KEYS.lastProject);
      } catch {
        // Storage unavailable: nothing to forget.
      }
    }
    saveList();
  }

  function syncStale(id: string): void {
    const set = new Set(staleDiskIds.value);
    if (isDiskStale(id)) set.add(id);
    else set.delete(id);
    staleDiskIds.value = set;
  }

  async function persistProject(
    record: ProjectRecord | null | undefined,
    options: PersistOptions = {},
  ): Promise<boolean> {
    if (!record || deleting.has(record.id)) return false;
    const raw = toRaw(record);
    const id = raw.id;
    if (isDiskStale(id)) {
      lastErrors.set(id, STALE_SAVE_MESSAGE);
      if (!staleWarned.has(id)) {
        staleWarned.add(id);
        showToast(STALE_SAVE_MESSAGE, 'err');
      }
      return false;
    }
    for (const a of raw.assets ?? []) delete a.promptProfile;
    const previousUpdatedAt = raw.updatedAt;
    const updatedAt = Math.max(Date.now(), (Number(previousUpdatedAt) || 0) + 1);
    record.updatedAt = updatedAt;
    const i = list.value.findIndex((e) => e.id === id);
    const previousEntry = i >= 0 ? list.value[i] : undefined;
    const entry: ProjectIndexEntry = { ...(previousEntry ?? {}), ...indexEntryOf(raw) };
    if (!raw.draft) delete entry.draft;
    if (i >= 0) list.value.splice(i, 1, entry);
    else list.value.unshift(entry);
    publishNames(list.value);
    try {
      await saveProject(raw, toRaw(list.value), { allowStructuralLoss: options.allowStructuralLoss });
    } catch (e) {
      lastErrors.set(id, humanizeError(e));
      if (record.updatedAt === updatedAt) record.updatedAt = previousUpdatedAt;
      const now = list.value.findIndex((x) => x.id === id);
      if (now >= 0 && toRaw(list.value[now]) === entry) {
        if (previousEntry) list.value.splice(now, 1, previousEntry);
        else list.value.splice(now, 1);
      }
      saveList();
      showToast(humanizeError(e), 'err');
      return false;
    }
    cache.set(id, raw);
    lastErrors.delete(id);
    if (options.notify !== false) {
      for (const listener of persistListeners) {
        try {
          listener(record);
        } catch {
          // A listener's fault is its own.
        }
      }
    }
    return true;
  }

  const persist = (): Promise<boolean> => persistProject(current.value);

  function getProjectById(id: string): ProjectRecord | null {
    if (current.value?.id === id) return current.value;
    return cache.get(id) ?? null;
  }

  function getLastPersistError(id: string): string | null {
    return lastErrors.get(id) ?? null;
  }

  async function refresh(): Promise<void> {
    const loaded = await loadProjectsIndex();
    const mode = currentStoreMode();
    if (mode === 'desktop') {
      if (mergeRecoveredDiskProjects(loaded, await scanDiskProjects())) saveProjectsIndexLocal(loaded);
    } else if (mode === 'local') {
      adoptCachedRecords(loaded);
    }
    list.value = loaded;
    await migrateDraftsToHidden(publishNames(loaded));
  }

  /** Plain browser: cached records join the list, listed works without one get an empty one. */
  function adoptCachedRecords(entries: ProjectIndexEntry[]): void {
    const listed = new Set(entries.map((e) => e.id));
    for (let k = 0; k < localStorage.length; k++) {
      const key = localStorage.key(k);
      if (!key?.startsWith(STORAGE_KEYS.projectPrefix)) continue;
      const record = readCachedProject(key.slice(STORAGE_KEYS.projectPrefix.length));
      if (!record || listed.has(record.id)) continue;
      listed.add(record.id);
      entries.push({
        id: record.id,
        name: record.name || '未命名作品',
        updatedAt: Number(record.updatedAt) || 0,
        shots: Array.isArray(record.shots) ? record.shots.length : 0,
        assets: Array.isArray(record.assets) ? record.assets.length : 0,
      });
    }
    for (const e of entries) {
      if (readLocal(STORAGE_KEYS.projectPrefix + e.id) === null) {
        const empty = { id: e.id, name: e.name, assets: [], shots: [], updatedAt: e.updatedAt || Date.now() };
        writeLocal(STORAGE_KEYS.projectPrefix + e.id, JSON.stringify(empty));
      }
    }
    saveProjectsIndexLocal(entries);
  }

  async function open(id: string): Promise<boolean> {
    const record = await loadProject(id);
    syncStale(id);
    const entry = list.value.find((e) => e.id === id);
    if (record) {
      current.value = record;
      cache.set(id, record);
      if (!isDiskStale(id) && shouldMigrateEpisodesOnOpen(record) && migrateEpisodes(record)) {
        await persistProject(current.value);
      }
      if (entry?.moved) {
        delete entry.moved;
        saveList();
      }
      writeLocal(STORAGE_KEYS.lastProject, id);
      return true;
    }
    if (!entry) return false;
    const desktop = currentStoreMode() === 'desktop';
    if (desktop && (entry.external || getExternalRoot(entry.name))) {
      if (await isExternalRootBroken(id)) {
        entry.moved = true;
        saveList();
        showToast(`项目「${entry.name}」的文件夹已移动或删除，请重新指向`, 'err');
        return false;
      }
    } else if (desktop && (await isInternalProjectConflict(id, entry.name))) {
      showToast(`项目「${entry.name}」与磁盘上的同名作品数据冲突，已避免覆盖；请重命名作品或用「添加历史项目」找回。`, 'err');
      return false;
    } else if (desktop && (await projectJsonExists(id))) {
      showToast(`项目「${entry.name}」读取失败，但存档文件还在（可能是杀毒/同步盘临时锁定），未做任何改动，请稍后重试`, 'err');
      return false;
    }
    const empty: ProjectRecord = {
      id,
      name: entry.name,
      assets: [],
      shots: [],
      updatedAt: Date.now(),
      productType: entry.productType ?? 'palvo',
    };
    current.value = empty;
    cache.set(id, empty);
    await persistProject(current.value);
    writeLocal(STORAGE_KEYS.lastProject, id);
    return true;
  }

  /** Creates a work, opens it and saves it; answers its id. Names with a path separator are refused. */
  async function create(name: string, draft = false, productType: ProductType = 'palvo'): Promise<string> {
    if (hasNameSeparator(name)) throw new Error(NAME_SEPARATOR_TEXT);
    const record = newProject(await uniqueWorkName(name, draft), draft, productType);
    // A drawn id that a listed work already has is drawn again.
    while (list.value.some((e) => e.id === record.id)) record.id = newProject('').id;
    current.value = record;
    cache.set(record.id, record);
    await persistProject(current.value);
    writeLocal(STORAGE_KEYS.lastProject, record.id);
    return record.id;
  }

  function isCurrentDiskStale(id?: string): boolean {
    const target = id ?? current.value?.id;
    return !!target && staleDiskIds.value.has(target);
  }

  function closeCurrent(): void {
    current.value = null;
    try {
      localStorage.removeItem(STORAGE_KEYS.lastProject);
    } catch {
      // Storage unavailable.
    }
  }

  async function restore(): Promise<boolean> {
    const id = readLocal(STORAGE_KEYS.lastProject);
    return id ? open(id) : false;
  }

  function togglePin(id: string): void {
    const entry = list.value.find((e) => e.id === id);
    if (!entry) return;
    entry.pinned = !entry.pinned;
    saveList();
  }

  function clearStale(id: string): void {
    clearDiskStale(id);
    syncStale(id);
  }

  const ctx: ProjectsStoreContext = {
    list,
    current,
    staleDiskIds,
    cache,
    deleting,
    persist,
    persistProject,
    saveList,
    forget,
    open,
  };

  return {
    list,
    current,
    staleDiskIds,
    refresh,
    persist,
    persistProject,
    getProjectById,
    getLastPersistError,
    create,
    open,
    retryStaleOpen: open,
    isCurrentDiskStale,
    closeCurrent,
    restore,
    togglePin,
    clearStale,
    ...episodeActions(ctx),
    ...lifecycleActions(ctx, clearStale),
  };
});

export type ProjectsStore = ReturnType<typeof useProjectsStore>;
