// Works that come from disk rather than from the page: the works scan,
// orphan folders of the archive, outside folders (external roots), and the
// checks and deletions that look at what a folder really holds.
import { invoke, isDesktopHost } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import { reportError } from '@/shell/reportError';
import { saveQueue, workSaveKey } from '@/shell/saveQueue';
import { shortId } from '@/shell/util';
import { isObject } from '@/shell/values';
import { archiveRootArg } from '@/shell/archiveRoot';
import { getExternalEntryById, getExternalRoot, externalRoots, removeExternalRoot, setExternalRoot } from '@/shell/externalRoots';
import { DEFAULT_DRAFT_NAME, DEFAULT_PROJECT_NAME, type ProjectIndexEntry, type ProjectRecord } from '@/records/projectRecord';
import type { ProductType } from '@/shell/productLines';
import { PROJECT_FILE, loadProjectsIndex, projectIdInFolder, readTextOrNull } from './projectsDisk';
import { syncOutputsIntoProject } from './outputsSync';
import { dataRoot } from '@/shell/workPaths';
import { workRoot } from '@/shell/workPaths';

/** `fs_delete` of a path that is already gone. */
export const TARGET_MISSING_TEXT = '目标不存在';

export function isTargetMissing(error: unknown): boolean {
  return String((error as { message?: unknown })?.message ?? error).includes(TARGET_MISSING_TEXT);
}

async function listFolderNames(root: string, rel: string): Promise<string[]> {
  try {
    const entries = await invoke('fs_list_dir', { root, rel });
    return entries.filter((e) => e.is_dir).map((e) => e.name);
  } catch {
    return [];
  }
}

/** The first free of name, name-2, name-3, … */
export function firstFreeName(name: string, taken: (n: string) => boolean): string {
  if (!taken(name)) return name;
  for (let i = 2; ; i++) if (!taken(`${name}-${i}`)) return `${name}-${i}`;
}

/**
 * A name for a new work that no listed work, folder (drafts: in `.drafts`;
 * works: directly in the works root) or external root uses.
 */
export async function uniqueWorkName(name: string, draft = false): Promise<string> {
  const base = name.trim() || (draft ? DEFAULT_DRAFT_NAME : DEFAULT_PROJECT_NAME);
  const taken = new Set((await loadProjectsIndex()).map((e) => e.name));
  for (const r of externalRoots()) taken.add(r.name);
  if (isDesktopHost()) {
    try {
      const root = await dataRoot();
      const folders = await listFolderNames(root, draft ? '.drafts' : '.');
      for (const f of folders) if (draft || !f.startsWith('.')) taken.add(f);
    } catch {
      // Without the works root only the list and the roots count.
    }
  }
  return firstFreeName(base, (n) => taken.has(n));
}

/** The works the host finds on disk; [] outside the host and on failure. */
export async function scanDiskProjects(): Promise<ProjectIndexEntry[]> {
  if (!isDesktopHost()) return [];
  try {
    const rows = await invoke('ws_scan_projects', { customRoot: archiveRootArg() });
    return rows.map((r) => {
      const entry: ProjectIndexEntry = {
        id: String(r.id ?? ''),
        name: String(r.name ?? ''),
        updatedAt: typeof r.updatedAt === 'number' ? r.updatedAt : Date.now(),
        shots: Number(r.shots ?? 0),
        assets: Number(r.assets ?? 0),
        hasProjectJson: r.hasProjectJson === true,
      };
      if (typeof r.productType === 'string') entry.productType = r.productType as ProductType;
      return entry;
    });
  } catch {
    return [];
  }
}

export interface OrphanWork {
  name: string;
  fileCount: number;
}

export async function scanArchiveOrphans(): Promise<OrphanWork[]> {
  if (!isDesktopHost()) return [];
  try {
    return await invoke('ws_scan_archive_orphans', { customRoot: archiveRootArg() });
  } catch {
    return [];
  }
}

function entryOf(record: ProjectRecord, extra: Partial<ProjectIndexEntry> = {}): ProjectIndexEntry {
  return {
    id: record.id,
    name: record.name,
    updatedAt: record.updatedAt,
    shots: Array.isArray(record.shots) ? record.shots.length : 0,
    assets: Array.isArray(record.assets) ? record.assets.length : 0,
    ...extra,
  };
}

function parseRecord(text: string | null): ProjectRecord | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) && typeof v.id === 'string' && v.id !== '' ? (v as ProjectRecord) : null;
  } catch {
    return null;
  }
}

/** Moves an orphan folder of the archive into the works; answers its list entry. */
export async function importOrphanProject(dirName: string): Promise<ProjectIndexEntry> {
  if (!isDesktopHost()) throw new Error('仅桌面端支持导入磁盘作品');
  const name = await invoke('ws_import_orphan', { dirName, customRoot: archiveRootArg() });
  const folder = await invoke('ws_default_root', { name, customRoot: archiveRootArg(), line: 'palvo' });
  let record = parseRecord(await readTextOrNull(folder, PROJECT_FILE));
  if (!record) {
    record = { id: shortId(), name, assets: [], shots: [], updatedAt: Date.now(), productType: 'palvo' };
    await syncOutputsIntoProject(record, folder, false).catch(() => 0);
    await invoke('fs_write_text_atomic', { root: folder, rel: PROJECT_FILE, content: JSON.stringify(record) });
  }
  return entryOf({ ...record, name }, { productType: 'palvo' });
}

const cleanPath = (path: string): string => path.replace(/\\/g, '/').replace(/\/+$/, '');

/** Adds an outside folder as a work (an external root); answers its list entry. */
export async function addLocalFolderProject(path: string): Promise<ProjectIndexEntry> {
  if (!isDesktopHost()) throw new Error('仅桌面端支持添加本地文件夹项目');
  const folder = cleanPath(path);
  if (!folder) throw new Error('无效的文件夹路径');
  const list = await loadProjectsIndex();
  const own = parseRecord(await readTextOrNull(folder, PROJECT_FILE));
  if (own) {
    const listed = list.find((e) => e.id === own.id);
    if (listed) {
      const root = getExternalEntryById(own.id);
      if (!root) throw new Error(`该项目已在工作区：${listed.name}`);
      if (root.path !== folder) await setExternalRoot(root.name, folder, own.id);
      return { ...listed, external: true };
    }
  }
  const base = folder.split('/').pop() || '本地项目';
  const names = new Set([...list.map((e) => e.name), ...externalRoots().map((r) => r.name)]);
  const name = firstFreeName(base, (n) => names.has(n));
  const id = own?.id ?? shortId();
  await setExternalRoot(name, folder, id);
  const record: ProjectRecord = own
    ? { ...own, name, external: true }
    : { id, name, assets: [], shots: [], updatedAt: Date.now(), external: true };
  await syncOutputsIntoProject(record, folder, false).catch(() => 0);
  record.updatedAt = Date.now();
  try {
    await invoke('fs_write_text_atomic', { root: folder, rel: PROJECT_FILE, content: JSON.stringify(record) });
  } catch (e) {
    await removeExternalRoot(name);
    throw new Error(`写入 project.json 失败：${humanizeError(e)}`);
  }
  return entryOf(record, { external: true });
}

/** Points an external work at a folder that holds its `project.json`; answers the updated entry. */
export async function relinkExternalProject(id: string, path: string): Promise<ProjectIndexEntry> {
  if (!isDesktopHost()) throw new Error('仅桌面端支持重新指向文件夹');
  const folder = cleanPath(path);
  const record = parseRecord(await readTextOrNull(folder, PROJECT_FILE));
  if (!record) throw new Error('该文件夹内没有有效的 project.json，请选择正确的项目文件夹');
  if (record.id !== id) throw new Error('该文件夹不是这个项目（项目 id 不一致），请选择正确的文件夹');
  const listed = (await loadProjectsIndex()).find((e) => e.id === id);
  const name = getExternalEntryById(id)?.name ?? listed?.name ?? record.name;
  await setExternalRoot(name, folder, id);
  return entryOf({ ...record, name }, { ...(listed ?? {}), id, name, external: true, moved: false });
}

/** The folder of a listed work without creating it; null when it cannot be told. */
async function folderOf(id: string, name: string): Promise<string | null> {
  const root = getExternalEntryById(id);
  if (root) return root.path;
  try {
    return await workRoot(name, false);
  } catch {
    return null;
  }
}

/** An external work whose folder is gone or holds another work. */
export async function isExternalRootBroken(id: string): Promise<boolean> {
  const entry = (await loadProjectsIndex()).find((e) => e.id === id);
  if (!entry) return true;
  const folder = await folderOf(id, entry.name);
  if (!folder) return true;
  return (await projectIdInFolder(folder)) !== id;
}

/** The work's internal folder holds another work's `project.json`. */
export async function isInternalProjectConflict(id: string, name: string): Promise<boolean> {
  try {
    const other = await projectIdInFolder(await workRoot(name, false));
    return other !== null && other !== '' && other !== id;
  } catch {
    return false;
  }
}

/** Drops a work's external root (if any); its folder stays. */
export async function removeProjectFromWorkspace(id: string): Promise<void> {
  const entry = (await loadProjectsIndex()).find((e) => e.id === id);
  const name = entry?.name ?? getExternalEntryById(id)?.name;
  if (name && getExternalRoot(name)) await removeExternalRoot(name);
}

function refuseDelete(name: string, other: string): Error {
  return new Error(
    `已阻止删除：磁盘上的「${name}」属于另一个项目（id=${other}），不是你要删的这一条。这通常是列表里有两条同名项目所致 —— 请改用「移出工作区」清掉这条失效条目，磁盘数据不会被动。`,
  );
}

const LINE_FOLDERS = ['.palvo', '.comic', '.ecom', '.drama', '.drafts'];

/** The works root and its line and draft folders: never a work's own folder. */
async function isSharedFolder(folder: string): Promise<boolean> {
  const clean = cleanPath(folder);
  if (!clean || clean === '/' || /^[A-Za-z]:$/.test(clean)) return true;
  const root = cleanPath(await dataRoot());
  return clean === root || LINE_FOLDERS.some((f) => clean === `${root}/${f}`);
}

/**
 * Deletes a work's folder, on the work's save chain. An external folder goes
 * only when its `project.json` is this work's; an internal one unless it
 * holds another work. The works root and its line folders never go.
 */
export function deleteProjectPhysical(id: string, name: string): Promise<void> {
  return saveQueue.enqueueSave(workSaveKey(id), async () => {
    const external = getExternalEntryById(id)?.path ?? getExternalRoot(name);
    const folder = external || (await workRoot(name, false));
    const held = await projectIdInFolder(folder);
    if (held !== null && held !== '' && held !== id) {
      void reportError('拒绝删除：目标夹属于另一个项目', `要删 id=${id}，但「${name}」的 project.json id=${held}`);
      throw refuseDelete(name, held);
    }
    if (await isSharedFolder(folder)) {
      throw new Error(`已阻止删除：「${name}」指向作品根目录或产品线目录，磁盘数据未动。`);
    }
    if (external && held !== id) {
      throw new Error(`已阻止删除：外部文件夹「${name}」里没有这个项目的 project.json，磁盘数据未动。`);
    }
    const clean = cleanPath(folder);
    const cut = clean.lastIndexOf('/');
    const parent = cut <= 0 ? '/' : clean.slice(0, cut);
    try {
      await invoke('fs_delete', { root: parent, rel: clean.slice(cut + 1) });
    } catch (e) {
      // Already gone is what the user asked for.
      if (isTargetMissing(e)) return;
      void reportError('物理删除项目文件夹', e);
      throw new Error(`删除磁盘文件夹失败：${humanizeError(e)}`);
    }
  });
}
