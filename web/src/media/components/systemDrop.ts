// Files dropped from the desktop onto one element: the window's drag-and-drop
// event carries absolute paths and the drop point; a drop counts when it lies
// over the element or follows a page drag-over of it within 1.5 s.
import { type Ref, onBeforeUnmount, onMounted } from 'vue';
import { onDragDropEvent } from '@/host';

const RECENT_OVER_MS = 1500;

export function useSystemFileDrop(el: Ref<HTMLElement | null | undefined>, onPaths: (paths: string[]) => void): { markDragOver: () => void } {
  let lastOver = 0;
  let stop: (() => void) | null = null;
  let gone = false;
  const over = (x: number, y: number): boolean => {
    const r = el.value?.getBoundingClientRect();
    if (!r) return false;
    const ratio = window.devicePixelRatio || 1;
    const [px, py] = [x / ratio, y / ratio];
    return px >= r.left && px <= r.right && py >= r.top && py <= r.bottom;
  };
  onMounted(async () => {
    try {
      const s = await onDragDropEvent((e) => {
        if (e.type !== 'drop' || !el.value) return;
        if (over(e.position.x, e.position.y) || Date.now() - lastOver < RECENT_OVER_MS) onPaths(e.paths);
      });
      if (gone) s();
      else stop = s;
    } catch {
      // Outside the desktop host there are no system drops.
    }
  });
  onBeforeUnmount(() => {
    gone = true;
    stop?.();
  });
  return { markDragOver: () => (lastOver = Date.now()) };
}
