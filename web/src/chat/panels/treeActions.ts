// What the file tree's right-click menu does with an entry of the working
// root: copy its full path, open a folder with the system opener or show a
// file in its folder, and delete it. Paths are checked here before the host
// sees them: a name that climbs out of the root, or names the root itself,
// is refused (the host also refuses paths that step out through links).
import { invoke } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import { copyText } from '@/shell/controls/clipboard';
import { showToast } from '@/shell/toasts';
import { deletePath } from '@/works/files/workFiles';
import { absolutePath } from './previewFiles';

export const OUTSIDE_ROOT_TEXT = '路径不在工作目录内';

/** `rel` as a clean relative path inside the root, or null when it leaves the root or is the root. */
export function insideRootRel(rel: string): string | null {
  const raw = String(rel ?? '').replace(/\\/g, '/');
  if (!raw.trim() || raw.startsWith('/') || /^[a-zA-Z]:/.test(raw)) return null;
  const parts = raw.split('/').filter((p) => p !== '' && p !== '.');
  if (!parts.length || parts.includes('..')) return null;
  return parts.join('/');
}

/** Deletes an entry below the root; throws with a readable cause. */
export async function deleteTreeEntry(root: string, rel: string): Promise<void> {
  const clean = insideRootRel(rel);
  if (!root || !clean) throw new Error(OUTSIDE_ROOT_TEXT);
  await deletePath(root, clean);
}

export async function copyEntryPath(root: string, rel: string): Promise<void> {
  // A failed copy is announced by copyText itself.
  if (await copyText(absolutePath(root, rel), false)) showToast('路径已复制', 'ok');
}

/** A folder opens in the system's file manager; a file is shown selected in its folder. */
export async function openEntry(root: string, rel: string, isDir: boolean): Promise<void> {
  const clean = insideRootRel(rel);
  if (!clean) return void showToast('打开失败：' + OUTSIDE_ROOT_TEXT, 'err');
  try {
    if (isDir) await invoke('open_path', { path: absolutePath(root, clean) });
    // A top-level name is given as "./name" so the host takes it as a path, not a search.
    else await invoke('reveal_artifact', { root, name: clean.includes('/') ? clean : `./${clean}` });
  } catch (e) {
    showToast('打开失败：' + humanizeError(e), 'err');
  }
}
