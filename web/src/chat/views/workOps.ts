// What the chat view's working-folder bar does to works and folders: open,
// create, rename, promote, remove and delete a work, adopt works found on
// disk, point moved works and folders at their new place, and upload files
// into the work's or the folder's upload folder. Each operation tells the
// user its outcome in a toast and answers what the view needs next.
import { invoke, isDesktopHost, joinHostPath, openDialog } from '@/host';
import { confirmDialog } from '@/shell/dialogs/dialogSlot';
import { humanizeError } from '@/shell/humanizeError';
import { showToast, toastList } from '@/shell/toasts';
import { firstFreeName, isInternalProjectConflict, type OrphanWork } from '@/works/projectsAdoption';
import { DEFAULT_DRAFT_NAME, type ProjectIndexEntry } from '@/records/projectRecord';
import type { ProductType } from '@/shell/productLines';
import { useProjectsStore } from '@/works/projectsStore';
import { dataRoot, workRoot } from '@/shell/workPaths';
import { useWorkingFoldersStore } from '@/agent/assembly/workingFolders';
import type { Line } from '@/agent/loop/types';
import { useSessionsStore } from '@/agent/sessions';
import { blankFolderName } from './workspaceFolders';
import { fileBaseName } from '@/shell/text/fileNames';
import { zeroPad } from '@/shell/text/digits';

/** The folder (relative to a work's folder) that uploads of a work go to. */
export const WORK_UPLOAD_REL = 'outputs/上传素材';
/** The folder (relative to a working folder) that uploads of the agent line go to. */
export const FOLDER_UPLOAD_REL = '上传素材';

export const STALE_ENTRY_TEXT = (name: string): string =>
  `这条「${name}」已失效：磁盘上的同名作品属于另一个项目，删除它会误删那份数据。请改用「移出工作区」清掉本条（磁盘数据不动）。`;

/** The line label a work carries in the bar and its menu. */
export function workLineLabel(work: { productType?: unknown; draft?: unknown } | null | undefined): string {
  if (!work) return '';
  if (work.draft) return '草稿';
  return work.productType === 'comic' ? '条漫' : work.productType === 'ecom' ? '电商' : '漫剧';
}

/** True, after a warning toast, outside the desktop program (no folders to choose there). */
export function desktopOnly(): boolean {
  if (isDesktopHost()) return false;
  showToast('仅桌面版可用', 'warn');
  return true;
}

/** A folder chosen in the system dialog; empty when none was chosen or the dialog failed (told in a toast). */
export async function pickFolder(title: string): Promise<string> {
  try {
    const dir = await openDialog({ directory: true, multiple: false, title });
    return typeof dir === 'string' ? dir : '';
  } catch (e) {
    showToast('选择文件夹失败：' + humanizeError(e), 'err');
    return '';
  }
}

/**
 * Opens a listed work; false when it cannot be opened. The store's own
 * explanation (a moved folder, a conflict on disk) stays on screen; without
 * one the user reads "打开作品失败".
 */
export async function openWork(id: string): Promise<boolean> {
  const works = useProjectsStore();
  const shown = toastList[toastList.length - 1]?.id;
  let ok = false;
  try {
    ok = await works.open(id);
  } catch {
    ok = false;
  }
  if (!ok && toastList[toastList.length - 1]?.id === shown) showToast('打开作品失败', 'err');
  return ok;
}

/** Leaves the open work: the workspace line then works without a project. */
export function workWithoutProject(): void {
  useProjectsStore().closeCurrent();
  showToast('已切换为「不使用项目」', 'ok');
}

/**
 * Creates a work of the product type from a typed name ("未命名作品" when
 * blank) and opens it; answers its id, or null when it failed.
 */
export async function createWork(typed: string, productType: ProductType): Promise<string | null> {
  const works = useProjectsStore();
  const blank = !blankFolderName(typed);
  try {
    const id = await works.create(blank ? DEFAULT_DRAFT_NAME : blankFolderName(typed), false, productType);
    const name = works.current?.name ?? '';
    showToast(blank ? `已创建并打开空白项目「${name}」` : `已创建并打开作品「${name}」`, 'ok');
    return id;
  } catch (e) {
    showToast('新建作品失败：' + humanizeError(e), 'err');
    return null;
  }
}

/** Renames the open work and its folder; answers the final name, or null when refused or failed. */
export async function renameWork(typed: string): Promise<string | null> {
  const result = await useProjectsStore().rename(blankFolderName(typed));
  if (!result.ok) {
    showToast('重命名失败：' + result.error, 'err');
    return null;
  }
  showToast(`作品已重命名为「${result.name}」。请勿手动移动 / 重命名作品内文件，否则关联会断。`, 'ok');
  return result.name;
}

/** Makes the open draft a regular work in its line folder. */
export async function promoteDraft(): Promise<boolean> {
  const works = useProjectsStore();
  if (!works.current?.draft) return false;
  if (!(await works.promoteDraft())) return false;
  showToast(`已转为正式项目【${works.current?.name ?? ''}】`, 'ok');
  return true;
}

/** Takes a work off the list; its folder stays on disk. */
export async function removeWork(id: string): Promise<boolean> {
  try {
    await useProjectsStore().removeFromWorkspace(id);
  } catch (e) {
    showToast('移出失败：' + humanizeError(e), 'err');
    return false;
  }
  showToast('已移出工作区（磁盘数据保留，可用「添加历史项目」加回）', 'ok');
  return true;
}

/**
 * Deletes a work's folder after the user confirms, with the work's
 * conversations. A list entry whose folder holds another work is refused
 * before anything is asked. Answers the ids of the conversations that went,
 * or null when nothing was deleted.
 */
export async function deleteWork(id: string): Promise<string[] | null> {
  const works = useProjectsStore();
  const entry = works.list.find((e) => e.id === id);
  const name = entry?.name ?? works.getProjectById(id)?.name ?? '';
  if (!entry?.external && name && (await isInternalProjectConflict(id, name))) {
    showToast(STALE_ENTRY_TEXT(name), 'err');
    return null;
  }
  const ok = await confirmDialog(`永久删除作品「${name}」及其磁盘文件夹？删除后无法恢复。`, { title: '删除作品', confirmText: '永久删除', danger: true });
  if (!ok) return null;
  try {
    await works.deletePhysical(id);
  } catch (e) {
    const text = humanizeError(e);
    showToast(text.includes('属于另一个项目') ? STALE_ENTRY_TEXT(name) : text, 'err');
    return null;
  }
  const sessions = useSessionsStore();
  const gone = sessions.list.filter((s) => s.projectId === id).map((s) => s.id);
  try {
    await sessions.removeByProject(id);
  } catch (e) {
    showToast(`作品已删除，但清理对话记录失败：${humanizeError(e)}`, 'err');
    return gone;
  }
  showToast('已永久删除（磁盘文件夹已删除）', 'ok');
  return gone;
}

export interface FoundWorks {
  /** Works with their record on disk that the list lacks. */
  disk: ProjectIndexEntry[];
  /** Folders of the archive that no work claims. */
  orphans: OrphanWork[];
}

/** Looks for works on disk the list does not hold; tells the user when there are none. */
export async function findDiskWorks(): Promise<FoundWorks> {
  const works = useProjectsStore();
  const [disk, orphans] = await Promise.all([works.scanDisk().catch(() => []), works.scanOrphans().catch(() => [])]);
  if (!disk.length && !orphans.length) showToast('没有发现可添加的磁盘作品', '');
  return { disk, orphans };
}

/** Lists a work found on disk and switches to it. */
export async function adoptDiskWork(entry: ProjectIndexEntry): Promise<boolean> {
  const works = useProjectsStore();
  works.attach(entry);
  if (!(await openWork(entry.id))) return false;
  showToast(`已添加并切换到【${works.current?.name ?? entry.name}】`, 'ok');
  return true;
}

/** Makes an orphan folder a listed work and switches to it. */
export async function importOrphanWork(dirName: string): Promise<boolean> {
  const works = useProjectsStore();
  let entry: ProjectIndexEntry;
  try {
    entry = await works.importOrphan(dirName);
  } catch (e) {
    showToast('导入失败：' + humanizeError(e), 'err');
    return false;
  }
  if (!(await openWork(entry.id))) return false;
  showToast(`已导入并切换到【${entry.name}】`, 'ok');
  return true;
}

/** Points a moved outside work at the folder that now holds it, and opens it. */
export async function relinkWork(id: string, folder: string): Promise<boolean> {
  const works = useProjectsStore();
  let entry: ProjectIndexEntry;
  try {
    entry = await works.relinkExternal(id, folder);
  } catch (e) {
    showToast('重新指向失败：' + humanizeError(e), 'err');
    return false;
  }
  if (!(await openWork(entry.id))) return false;
  showToast(`已重新指向【${entry.name}】`, 'ok');
  return true;
}

/** Adds an outside folder as a work and opens it. */
export async function addLocalWork(folder: string): Promise<boolean> {
  const works = useProjectsStore();
  let entry: ProjectIndexEntry;
  try {
    entry = await works.addLocalFolder(folder);
  } catch (e) {
    showToast('添加本地项目失败：' + humanizeError(e), 'err');
    return false;
  }
  if (!(await openWork(entry.id))) return false;
  showToast(`已添加本地项目【${entry.name}】`, 'ok');
  return true;
}

/** Points a recent working folder of the agent line at its new place. */
export function relinkFolder(oldPath: string, folder: string): void {
  useWorkingFoldersStore().relinkAgentProject(oldPath, folder);
  showToast('已重新指向文件夹', 'ok');
}

/** Whether a folder is still there (an unknown answer counts as there). */
export async function folderExists(path: string): Promise<boolean> {
  const cut = path.replace(/[\\/]+$/, '').search(/[^\\/]+$/);
  if (cut <= 0) return true;
  try {
    return await invoke('fs_exists', { root: path.slice(0, cut), rel: path.slice(cut).replace(/[\\/]+$/, '') });
  } catch {
    return true;
  }
}

/** "素材.png" → "素材-2.png", … : the first name the folder does not hold. */
export function freeFileName(name: string, taken: Set<string>): string {
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  return firstFreeName(stem, (n) => taken.has(n + ext)) + ext;
}

/** A draft name that says when it was made: "草稿-1217-1935". */
function draftName(now = new Date()): string {
  return `草稿-${zeroPad(now.getMonth() + 1)}${zeroPad(now.getDate())}-${zeroPad(now.getHours())}${zeroPad(now.getMinutes())}`;
}

export interface UploadPlace {
  line: Line;
  /** The product type of a draft made for the upload. */
  productType: ProductType;
}

/**
 * Copies the chosen files into the open work's "outputs/上传素材" (workspace
 * line) or the working folder's "上传素材" (agent line), never over a file
 * already there, and answers the copies' paths. On the workspace line with no
 * work open, a draft work is made first to hold them.
 */
export async function uploadFiles(paths: string[], place: UploadPlace): Promise<string[]> {
  const files = paths.map((p) => String(p ?? '').trim()).filter(Boolean);
  if (!files.length) return [];
  if (!isDesktopHost()) {
    showToast('上传文件仅桌面版可用', 'warn');
    return [];
  }
  let root: string;
  let rel: string;
  let draft = '';
  try {
    if (place.line === 'agent') {
      root = useWorkingFoldersStore().agentCwd;
      if (!root) {
        showToast('还没有打开工作目录，请先选择工作文件夹再上传', 'warn');
        return [];
      }
      rel = FOLDER_UPLOAD_REL;
    } else {
      const works = useProjectsStore();
      if (!works.current) {
        await works.create(draftName(), true, place.productType);
        draft = works.current!.name;
      }
      root = await workRoot(works.current!.name);
      rel = WORK_UPLOAD_REL;
    }
    await invoke('fs_ensure_dir', { root, rel });
  } catch (e) {
    showToast('上传失败：' + humanizeError(e), 'err');
    return [];
  }
  let taken: Set<string>;
  try {
    taken = new Set((await invoke('fs_list_dir', { root, rel })).map((e) => e.name));
  } catch {
    taken = new Set();
  }
  const copies: string[] = [];
  let failure = '';
  for (const src of files) {
    const name = freeFileName(fileBaseName(src) || 'file', taken);
    try {
      await invoke('fs_copy_absolute_atomic', { root, rel: `${rel}/${name}`, src });
      taken.add(name);
      copies.push(joinHostPath(root, ...rel.split('/'), name));
    } catch (e) {
      failure ||= `${fileBaseName(src)}：${humanizeError(e)}`;
    }
  }
  // One toast tells the whole outcome (a toast replaces the one on screen).
  const failed = failure ? `有 ${files.length - copies.length} 个文件上传失败（${failure}）` : '';
  if (!copies.length) showToast(failed, 'err');
  else {
    const done = draft ? `已自动创建草稿工作区【${draft}】（可在下方「转为正式项目」），文件已存入` : `已上传 ${copies.length} 个文件到 ${rel}`;
    showToast(failed ? `${done}；${failed}` : done, failed ? 'warn' : 'ok');
  }
  return copies;
}

/** Shows a file of the works in the file manager, looked for among all works. */
export async function revealWorksFile(path: string): Promise<void> {
  await invoke('reveal_artifact', { root: await dataRoot(), name: path });
}
