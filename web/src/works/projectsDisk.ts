// Reading and writing works: the works list, one work's `project.json` with
// its backup, and the stale marks of works shown from a fallback copy. Saves
// of one work run one after another on the save queue, and each save checks
// the file it is about to replace, so an older copy in memory never
// overwrites newer data on disk.
import { invoke } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import { reportError } from '@/shell/reportError';
import { saveQueue, workSaveKey } from '@/shell/saveQueue';
import { STORAGE_KEYS, readLocal, writeLocal } from '@/shell/storageKeys';
import { isObject } from '@/shell/values';
import { attachDiskVideos, reconcileVideosFromRunLog } from './diskVideos';
import { type ProjectIndexEntry, type ProjectRecord, missingStructure, settleLoadedRecord } from '@/records/projectRecord';
import { devLoadIndex, devLoadProject, devSaveProject } from './projectsDevServer';
import { currentStoreMode } from './storeMode';
import { workRoot } from '@/shell/workPaths';

export const PROJECT_FILE = 'project.json';
export const BACKUP_FILE = 'project.json.bak';
/** At most one backup write per work in this time. */
export const BACKUP_INTERVAL_MS = 30_000;

export const STALE_SAVE_MESSAGE = '当前显示的是旧备份，已禁止保存，防止覆盖磁盘上的最新数据。请先关掉重进，恢复正常后再修改。';
export const STALE_STRUCTURE_SAVE_MESSAGE =
  '项目磁盘上有比当前内存更新的分集/分镜/资产，当前对象是旧版本，已拒绝保存以防止覆盖新内容（如 7/8/9 集）。请重新打开项目确认最新数据后再重试。';
export const SAVE_REPORT = '项目落盘';
const READ_REPORT = '项目存档读取';

export function foreignSaveMessage(name: string, otherId: string): string {
  return `已阻止保存：磁盘上的「${name}」属于另一个项目（id=${otherId}），未写入。`;
}

export function localSaveFailedText(error: unknown): string {
  return `项目保存失败（本地存储空间不足，请精简素材或导出备份）：${humanizeError(error)}`;
}

export interface SaveOptions {
  allowStructuralLoss?: boolean;
  allowEpisodeLoss?: boolean;
}

const staleIds = new Set<string>();
/** Work id → when this page last wrote its backup. */
const lastBackupAt = new Map<string, number>();
/**
 * Work id → (folder name a save may still carry → the folder's name now).
 * A save queued before a rename ran still holds the old name; it must write
 * into the moved folder, never recreate the old one.
 */
const movedFolders = new Map<string, Map<string, string>>();

function folderNameOf(id: string, name: string): string {
  return movedFolders.get(id)?.get(name) ?? name;
}

/**
 * Moves a work's folder on the work's save chain: saves queued earlier are
 * written first, into the old folder; `move` gets the folder's name at that
 * point and answers the new one; every later save, also one that still
 * carries the old name, goes to the new folder. Answers what `move` answers.
 */
export function moveWorkFolder(id: string, name: string, move: (from: string) => Promise<string>): Promise<string> {
  return saveQueue.enqueueSave(workSaveKey(id), async () => {
    const from = folderNameOf(id, name);
    const to = await move(from);
    if (to !== from) {
      const names = movedFolders.get(id) ?? new Map<string, string>();
      for (const [old, now] of names) if (now === from) names.set(old, to);
      names.set(from, to);
      names.delete(to);
      movedFolders.set(id, names);
    }
    return to;
  });
}

export function isDiskStale(id: string): boolean {
  return staleIds.has(id);
}

export function clearDiskStale(id: string): void {
  staleIds.delete(id);
}

function parseList(text: string | null): ProjectIndexEntry[] {
  if (!text) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list)
      ? (list.filter((e) => isObject(e) && typeof e.id === 'string' && e.id !== '') as ProjectIndexEntry[])
      : [];
  } catch {
    return [];
  }
}

export async function loadProjectsIndex(): Promise<ProjectIndexEntry[]> {
  if (currentStoreMode() === 'fs') return devLoadIndex();
  return parseList(readLocal(STORAGE_KEYS.projects));
}

/** Writes the list to local storage; failures are ignored (it is a cache). */
export function saveProjectsIndexLocal(list: ProjectIndexEntry[]): void {
  writeLocal(STORAGE_KEYS.projects, JSON.stringify(list));
}

const cacheKey = (id: string): string => STORAGE_KEYS.projectPrefix + id;

/** Caches a record in local storage; when storage refuses, the stale cached copy goes instead. */
export function cacheProjectLocal(record: ProjectRecord): void {
  if (!writeLocal(cacheKey(record.id), JSON.stringify(record))) {
    try {
      localStorage.removeItem(cacheKey(record.id));
    } catch {
      // Nothing more to do: the cache is best effort.
    }
  }
}

export function readCachedProject(id: string): ProjectRecord | null {
  const parsed = parseObject(readLocal(cacheKey(id)));
  return parsed && typeof parsed.id === 'string' && parsed.id ? (parsed as ProjectRecord) : null;
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

/**
 * The text of a file, or null when it cannot be read. Read as raw bytes
 * first (large answers take the host's fast road) and decoded as UTF-8,
 * which is what the page writes; anything else is left to the host's decoder.
 */
export async function readTextOrNull(root: string, rel: string): Promise<string | null> {
  try {
    const bytes = new Uint8Array(await invoke('fs_read_bytes_raw', { root, rel }));
    const utf16 = bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff));
    if (!utf16) return utf8.decode(bytes);
  } catch {
    // Missing, unreadable, or not UTF-8: the host's text read decides.
  }
  try {
    return await invoke('fs_read_text', { root, rel });
  } catch {
    return null;
  }
}

/** The id held by a folder's `project.json`: "" without a readable id, null without a file. */
export async function projectIdInFolder(folder: string): Promise<string | null> {
  const text = await readTextOrNull(folder, PROJECT_FILE);
  if (text === null) return null;
  const id = parseObject(text)?.id;
  return typeof id === 'string' ? id : '';
}

function findEntry(id: string): ProjectIndexEntry | undefined {
  return parseList(readLocal(STORAGE_KEYS.projects)).find((e) => e.id === id);
}

function asRecord(parsed: Record<string, unknown>, folderName: string): ProjectRecord {
  const record = parsed as ProjectRecord;
  settleLoadedRecord(record);
  if (record.name !== folderName) record.name = folderName;
  return record;
}

/**
 * Loads a work: its `project.json`, else its backup, else the cached copy.
 * A record from a fallback marks the work stale. Never writes a fallback to disk.
 */
export async function loadProject(id: string): Promise<ProjectRecord | null> {
  const mode = currentStoreMode();
  if (mode === 'fs') return devLoadProject(id);
  if (mode === 'local') return readCachedProject(id);
  const entry = findEntry(id);
  if (entry) {
    const found = await loadFromFolder(id, entry.name);
    if (found) return found;
  }
  const cached = readCachedProject(id);
  if (!cached) return null;
  settleLoadedRecord(cached);
  staleIds.add(id);
  void reportError(
    READ_REPORT,
    `「${cached.name || id}」磁盘存档一时读不出来，已临时显示上次保存的旧版本（分镜与资产可能不全）。磁盘上的最新数据没有动，也已禁止保存 —— 请不要在这里修改，关掉重进一次通常就能恢复；若反复出现，请检查同步盘/杀毒软件是否锁住了作品文件夹`,
  );
  return cached;
}

async function loadFromFolder(id: string, name: string): Promise<ProjectRecord | null> {
  let folder: string;
  try {
    folder = await workRoot(name);
  } catch {
    return null;
  }
  const main = parseObject(await readTextOrNull(folder, PROJECT_FILE));
  if (main && main.id === id) {
    const record = asRecord(main, name);
    let attached = 0;
    try {
      attached += await reconcileVideosFromRunLog(record, folder);
      attached += await attachDiskVideos(record, folder);
    } catch {
      // Re-attaching videos is a repair; the record loads without it.
    }
    staleIds.delete(id);
    if (attached > 0) {
      await saveProject(record, parseList(readLocal(STORAGE_KEYS.projects))).catch(() => {});
    }
    cacheProjectLocal(record);
    return record;
  }
  if (main && typeof main.id === 'string') {
    void reportError('打开项目 id 不匹配', `期望 id=${id}，作品夹「${name}」的 project.json id=${main.id}`);
  }
  const backup = parseObject(await readTextOrNull(folder, BACKUP_FILE));
  if (backup && backup.id === id) {
    const record = asRecord(backup, name);
    staleIds.add(id);
    void reportError(
      READ_REPORT,
      `「${name || id}」主存档读取失败，已临时回退到 project.json.bak 备份（可能不是最新）。磁盘主文件未改动，已禁止保存；请先重试读取，确认最新数据后再继续。`,
    );
    return record;
  }
  return null;
}

/**
 * Saves a work. Refused at once for a stale work; in the host the save runs
 * on the work's save chain and reports every failure under "项目落盘"
 * before passing it on.
 */
export async function saveProject(
  record: ProjectRecord,
  list: ProjectIndexEntry[],
  options: SaveOptions = {},
): Promise<void> {
  if (staleIds.has(record.id)) throw new Error(STALE_SAVE_MESSAGE);
  const mode = currentStoreMode();
  if (mode === 'fs') return devSaveProject(record);
  if (mode === 'local') {
    try {
      localStorage.setItem(cacheKey(record.id), JSON.stringify(record));
      localStorage.setItem(STORAGE_KEYS.projects, JSON.stringify(list));
    } catch (e) {
      throw new Error(localSaveFailedText(e));
    }
    return;
  }
  saveProjectsIndexLocal(list);
  // The text is taken now, so a later change in memory waits for its own save.
  const text = JSON.stringify(record);
  const ids = (items: unknown): Array<{ id: unknown }> =>
    Array.isArray(items) ? items.map((x) => ({ id: isObject(x) ? x.id : undefined })) : [];
  const snapshot: SavedShape = {
    id: record.id,
    name: record.name,
    episodes: ids(record.episodes),
    shots: ids(record.shots),
    assets: ids(record.assets),
  };
  return saveQueue.enqueueSave(workSaveKey(record.id), async () => {
    try {
      await writeChecked(snapshot, text, options);
    } catch (e) {
      await reportError(SAVE_REPORT, e);
      throw e;
    }
  });
}

/** What a queued save needs of the record as it was when the save was asked for. */
interface SavedShape {
  id: string;
  name: string;
  episodes: Array<{ id: unknown }>;
  shots: Array<{ id: unknown }>;
  assets: Array<{ id: unknown }>;
}

async function writeChecked(record: SavedShape, text: string, options: SaveOptions): Promise<void> {
  const folder = await workRoot(folderNameOf(record.id, record.name));
  const current = await readTextOrNull(folder, PROJECT_FILE);
  const disk = parseObject(current);
  const diskId = disk?.id;
  // Another work's file in this folder: writing would destroy that work.
  if (typeof diskId === 'string' && diskId !== '' && diskId !== record.id) {
    throw new Error(foreignSaveMessage(record.name, diskId));
  }
  // Only a sound file of this work may replace the last good backup.
  if (current !== null && diskId === record.id) {
    const now = Date.now();
    const last = lastBackupAt.get(record.id);
    if (last === undefined || now - last >= BACKUP_INTERVAL_MS) {
      try {
        await invoke('fs_write_text_atomic', { root: folder, rel: BACKUP_FILE, content: current });
        lastBackupAt.set(record.id, now);
      } catch {
        // A failed backup does not stop the save.
      }
    }
  }
  if (!options.allowStructuralLoss && !options.allowEpisodeLoss && disk && diskId === record.id) {
    const lost = missingStructure(record as unknown as Partial<ProjectRecord>, disk as Partial<ProjectRecord>);
    if (lost.episodes.length + lost.shots.length + lost.assets.length > 0) {
      throw new Error(STALE_STRUCTURE_SAVE_MESSAGE);
    }
  }
  await invoke('fs_write_text_atomic', { root: folder, rel: PROJECT_FILE, content: text });
}

/** Whether the work's folder holds a `project.json` (host only). */
export async function projectJsonExists(id: string): Promise<boolean> {
  if (currentStoreMode() !== 'desktop') return false;
  const entry = findEntry(id);
  if (!entry) return false;
  try {
    const folder = await workRoot(entry.name, false);
    return await invoke('fs_exists', { root: folder, rel: PROJECT_FILE });
  } catch {
    return false;
  }
}

/** Forgets stale marks and backup times (tests). */
export function resetProjectsDiskForTest(): void {
  staleIds.clear();
  lastBackupAt.clear();
  movedFolders.clear();
}
