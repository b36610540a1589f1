// The workspace's reach into the desktop: opening the work's assets folder
// and files dropped on a shot card from the file manager.
import { onBeforeUnmount, onMounted, ref } from 'vue';
import { errorText, invoke, isDesktopHost, joinHostPath, onDragDropEvent } from '@/host';
import { mediaWorkFolder } from '@/works/media/mediaFolder';

/** Opens the work's `assets` folder, creating it when missing; answers the toast text. */
export async function openAssetsFolder(projectId: string): Promise<{ ok: boolean; text: string }> {
  try {
    const root = await mediaWorkFolder(projectId, true);
    if (!root) throw new Error('找不到作品文件夹');
    await invoke('fs_ensure_dir', { root, rel: 'assets' });
    await invoke('open_path', { path: joinHostPath(root, 'assets') });
    return { ok: true, text: '已打开资产文件夹' };
  } catch (e) {
    return { ok: false, text: `打开文件夹失败：${errorText(e)}` };
  }
}

/** The shot card under a window point, by its `data-shot-id`. */
export function shotIdAt(x: number, y: number): string {
  const el = document.elementFromPoint(x, y);
  return el?.closest<HTMLElement>('[data-shot-id]')?.dataset.shotId ?? '';
}

/**
 * Listens to files dropped on the window while the view is mounted and hands
 * the paths and the card under the drop point to `onDrop`. Our window layer
 * reports positions in CSS pixels, so they are used as they come. `hoverId`
 * names the card under a drag in progress.
 */
export function useSystemDrop(onDrop: (shotId: string, paths: string[]) => void) {
  const hoverId = ref('');
  let stop: (() => void) | null = null;
  let gone = false;
  onMounted(async () => {
    if (!isDesktopHost()) return;
    const off = await onDragDropEvent((event) => {
      if (event.type === 'leave') hoverId.value = '';
      else if (event.type === 'over' || event.type === 'enter') hoverId.value = shotIdAt(event.position.x, event.position.y);
      else if (event.type === 'drop') {
        hoverId.value = '';
        onDrop(shotIdAt(event.position.x, event.position.y), event.paths);
      }
    }).catch(() => null);
    if (gone) off?.();
    else stop = off;
  });
  onBeforeUnmount(() => {
    gone = true;
    stop?.();
  });
  return { hoverId };
}
