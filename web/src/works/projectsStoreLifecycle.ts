// The projects store's operations on whole works: renaming, promoting a
// draft, removing and deleting, adopting works from disk, stale unlocks,
// refreshing from disk and re-attaching videos.
import { toRaw } from 'vue';
import { invoke, isDesktopHost } from '@/host';
import { setPlanOf } from '@/records/workPlan';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import { STORAGE_KEYS } from '@/shell/storageKeys';
import { archiveRootArg } from '@/shell/archiveRoot';
import { getExternalRoot, removeExternalRoot } from '@/shell/externalRoots';
import { reconcileVideosFromRunLog } from './diskVideos';
import { type MigrateResult, migrateProjectAssets } from './media/migrateAssets';
import { countPendingSyncFiles, syncOutputsIntoProject } from './outputsSync';
import {
  NAME_SEPARATOR_TEXT,
  type ProjectIndexEntry,
  type ProjectRecord,
  hasNameSeparator,
  missingStructure,
} from '@/records/projectRecord';
import {
  type OrphanWork,
  addLocalFolderProject,
  deleteProjectPhysical,
  firstFreeName,
  importOrphanProject,
  relinkExternalProject,
  removeProjectFromWorkspace,
  scanArchiveOrphans,
  scanDiskProjects,
} from './projectsAdoption';
import { devDeleteProject } from './projectsDevServer';
import { isDiskStale, loadProject, loadProjectsIndex, moveWorkFolder, projectJsonExists } from './projectsDisk';
import type { ProjectsStoreContext } from './projectsStoreContext';
import { currentStoreMode } from './storeMode';
import { dataRoot, getProjectLine, isDraftName, workRoot } from '@/shell/workPaths';

export type RenameResult = { ok: true; name: string } | { ok: false; error: string };

function dropCachedCopy(id: string): void {
  try {
    localStorage.removeItem(STORAGE_KEYS.projectPrefix + id);
  } catch {
    // Storage unavailable.
  }
}

async function folderNames(root: string, rel: string): Promise<Set<string>> {
  try {
    const entries = await invoke('fs_list_dir', { root, rel });
    return new Set(entries.map((e) => e.name));
  } catch {
    return new Set();
  }
}

export function lifecycleActions(ctx: ProjectsStoreContext, clearStale: (id: string) => void) {
  const { list, current } = ctx;
  const entryOf = (id: string): ProjectIndexEntry | undefined => list.value.find((e) => e.id === id);

  async function rename(newName: string): Promise<RenameResult> {
    const record = current.value;
    if (!record) return { ok: false, error: '没有打开的作品' };
    const wanted = newName.trim();
    if (!wanted) return { ok: false, error: '作品名不能为空' };
    if (hasNameSeparator(wanted)) return { ok: false, error: NAME_SEPARATOR_TEXT };
    if (wanted === record.name) return { ok: true, name: wanted };
    let final = wanted;
    if (isDesktopHost()) {
      // The move waits for the work's queued saves, so none of them can
      // recreate the old folder; the new name is published before any later
      // save looks the folder up.
      try {
        final = await moveWorkFolder(record.id, record.name, async (from) => {
          let to: string;
          if (record.draft || isDraftName(from)) {
            const root = await dataRoot();
            const taken = await folderNames(root, '.drafts');
            to = firstFreeName(wanted, (n) => taken.has(n));
            await invoke('fs_rename', { root, fromRel: `.drafts/${from}`, toRel: `.drafts/${to}` });
          } else {
            const line = record.productType ?? getProjectLine(from) ?? 'palvo';
            to = await invoke('ws_rename_work', {
              oldName: from,
              newName: wanted,
              customRoot: archiveRootArg(),
              line,
            });
          }
          renameInList(record, to);
          return to;
        });
      } catch (e) {
        return { ok: false, error: humanizeError(e) };
      }
    }
    record.name = final;
    await ctx.persist();
    return { ok: true, name: final };
  }

  /** The work under its new folder name in memory and in the published list. */
  function renameInList(record: ProjectRecord, name: string): void {
    record.name = name;
    const entry = entryOf(record.id);
    if (entry) entry.name = name;
    ctx.saveList();
  }

  /** Moves the open draft into its line folder and makes it a regular work. */
  async function promoteDraft(): Promise<boolean> {
    const record = current.value;
    if (!record?.draft) return false;
    const line = record.productType ?? 'palvo';
    if (isDesktopHost()) {
      try {
        const root = await dataRoot();
        if (await invoke('fs_exists', { root, rel: `.drafts/${record.name}` })) {
          await invoke('fs_ensure_dir', { root, rel: `.${line}` });
          const taken = await folderNames(root, `.${line}`);
          const final = firstFreeName(record.name, (n) => taken.has(n));
          await invoke('fs_rename', { root, fromRel: `.drafts/${record.name}`, toRel: `.${line}/${final}` });
          record.name = final;
          record.productType = line;
        }
      } catch (e) {
        showToast(`转为正式项目失败：${humanizeError(e)}`, 'err');
        return false;
      }
    }
    delete record.draft;
    return ctx.persist();
  }

  async function removeFromWorkspace(id: string): Promise<void> {
    await removeProjectFromWorkspace(id);
    dropCachedCopy(id);
    ctx.forget(id);
  }

  /** Deletes the work's folder and forgets the work; throws with the reason when refused or failed. */
  async function deletePhysical(id: string): Promise<void> {
    const entry = entryOf(id);
    const name = entry?.name ?? ctx.cache.get(id)?.name ?? '';
    ctx.deleting.add(id);
    try {
      const mode = currentStoreMode();
      if (mode === 'desktop') {
        await deleteProjectPhysical(id, name);
        if (getExternalRoot(name)) await removeExternalRoot(name);
      } else if (mode === 'fs') {
        await devDeleteProject(id);
      }
    } catch (e) {
      ctx.deleting.delete(id);
      throw e;
    }
    dropCachedCopy(id);
    ctx.forget(id);
    if (currentStoreMode() === 'fs') list.value = await loadProjectsIndex();
  }

  /** Works on disk that the list does not hold yet. */
  async function scanDisk(): Promise<ProjectIndexEntry[]> {
    const listed = new Set(list.value.map((e) => e.id));
    return (await scanDiskProjects()).filter((r) => r.hasProjectJson && !r.id.startsWith('dir:') && !listed.has(r.id));
  }

  function attach(entry: ProjectIndexEntry): void {
    if (entryOf(entry.id)) return;
    list.value.unshift({ ...entry });
    ctx.saveList();
  }

  const scanOrphans = (): Promise<OrphanWork[]> => scanArchiveOrphans();

  async function importOrphan(dirName: string): Promise<ProjectIndexEntry> {
    const entry = await importOrphanProject(dirName);
    list.value = [entry, ...list.value.filter((e) => e.id !== entry.id)];
    ctx.saveList();
    return entry;
  }

  async function addLocalFolder(path: string): Promise<ProjectIndexEntry> {
    const entry = await addLocalFolderProject(path);
    const i = list.value.findIndex((e) => e.id === entry.id);
    if (i >= 0) list.value.splice(i, 1, { ...list.value[i], ...entry });
    else list.value.unshift(entry);
    ctx.saveList();
    return entry;
  }

  async function relinkExternal(id: string, path: string): Promise<ProjectIndexEntry> {
    const entry = await relinkExternalProject(id, path);
    delete entry.moved;
    const i = list.value.findIndex((e) => e.id === id);
    if (i >= 0) list.value.splice(i, 1, entry);
    else list.value.unshift(entry);
    ctx.saveList();
    return entry;
  }

  /** Lets a stale work be saved again, but only when no disk file could be overwritten. */
  async function forceUnlockStale(id: string): Promise<boolean> {
    if (!isDiskStale(id)) return true;
    const entry = entryOf(id);
    const internal = entry && !entry.external && !getExternalRoot(entry.name);
    if (currentStoreMode() === 'desktop' && internal && (await projectJsonExists(id))) {
      showToast('磁盘存档还在，不要解锁：点「重新读取」恢复最新数据', 'err');
      return false;
    }
    clearStale(id);
    showToast('已解除锁定，可以正常编辑保存了', 'ok');
    return true;
  }

  /** Takes the disk's record when it holds episodes, shots or assets the open one lacks. */
  async function refreshProjectFromDisk(id: string): Promise<ProjectRecord | null> {
    if (isDiskStale(id)) return current.value?.id === id ? current.value : null;
    const disk = await loadProject(id);
    const open = current.value?.id === id ? current.value : null;
    if (!open) return disk;
    if (!disk) return open;
    const lost = missingStructure(toRaw(open), disk);
    if (lost.episodes.length + lost.shots.length + lost.assets.length > 0) {
      current.value = disk;
      ctx.cache.set(id, disk);
    }
    return current.value;
  }

  /** Re-attaches finished videos from the run log and the disk; answers how many. */
  async function reconcileCurrentProjectVideos(id: string): Promise<number> {
    try {
      if (isDiskStale(id)) return 0;
      const record = await refreshProjectFromDisk(id);
      if (!record || current.value?.id !== id) return 0;
      const folder = await workRoot(record.name);
      let attached = await reconcileVideosFromRunLog(record, folder);
      const disk = await loadProject(id);
      let memoryAhead = false;
      for (const shot of record.shots) {
        const there = disk?.shots.find((s) => s.id === shot.id);
        if (!shot.videoKey && there?.videoKey) {
          shot.videoKey = there.videoKey;
          shot.videoUrl = there.videoUrl || '';
          shot.status = 'done';
          shot.err = '';
          shot.videoHist = there.videoHist;
          attached++;
        } else if (shot.videoKey && there && !there.videoKey) {
          memoryAhead = true;
        }
      }
      if (attached > 0 || memoryAhead) {
        const ok = await ctx.persistProject(record);
        if (ok && attached > 0) showToast(`「${record.name}」已从运行记录/磁盘找回 ${attached} 个已落盘视频`, 'ok');
      }
      return attached;
    } catch {
      return 0;
    }
  }

  /** Replaces the open work's plan and saves. */
  async function setPlan(plan: Record<string, unknown>): Promise<boolean> {
    if (!current.value) return false;
    setPlanOf(current.value, plan);
    return ctx.persist();
  }

  /** Merges the open work's text outputs; replacing all may drop structure on purpose. */
  async function syncOutputs(replaceAll = false): Promise<number> {
    const record = current.value;
    if (!record) return 0;
    const merged = await syncOutputsIntoProject(record, await workRoot(record.name), replaceAll);
    await ctx.persistProject(record, { allowStructuralLoss: replaceAll });
    return merged;
  }

  async function countPendingFiles(): Promise<number> {
    return current.value ? countPendingSyncFiles(current.value.name) : 0;
  }

  async function migrateAssets(): Promise<MigrateResult | null> {
    const record = current.value;
    if (!record) return null;
    const result = await migrateProjectAssets(record);
    if (result.moved > 0) await ctx.persist();
    return result;
  }

  return {
    rename,
    promoteDraft,
    removeFromWorkspace,
    deletePhysical,
    scanDisk,
    attach,
    scanOrphans,
    importOrphan,
    addLocalFolder,
    relinkExternal,
    forceUnlockStale,
    refreshProjectFromDisk,
    reconcileCurrentProjectVideos,
    setPlan,
    syncOutputs,
    countPendingFiles,
    migrateAssets,
  };
}
