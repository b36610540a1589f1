// Long-press reordering of the time line's cards: a press held 240 ms starts
// dragging (the pointer is captured), a move of more than 8 px before that
// cancels it; the drop position is before or after the card under the pointer
// by its horizontal midpoint (over a gap, the nearest card); the order is
// previewed while dragging and reported once on release.
import { type Ref, computed, ref } from 'vue';
import type { Shot } from '@/records/projectRecord';

const HOLD_MS = 240;
const MOVE_CANCEL_PX = 8;

export function useCardDrag(
  strip: Ref<HTMLElement | null>,
  cardSelector: string,
  shots: () => Shot[],
  reorder: (movedId: string, targetId: string, after: boolean) => void,
) {
  const drag = ref<{ id: string; targetId: string; after: boolean } | null>(null);
  let press: { id: string; x: number; y: number; timer: ReturnType<typeof setTimeout>; pointer: number; el: HTMLElement } | null = null;
  let justDragged = false;

  const shown = computed(() => {
    const list = shots();
    const d = drag.value;
    if (!d || d.targetId === d.id) return list;
    const moved = list.find((s) => s.id === d.id);
    const rest = list.filter((s) => s.id !== d.id);
    const at = rest.findIndex((s) => s.id === d.targetId);
    if (!moved || at < 0) return list;
    rest.splice(at + (d.after ? 1 : 0), 0, moved);
    return rest;
  });

  function down(e: PointerEvent, shot: Shot, el: HTMLElement): void {
    if (e.button !== 0) return;
    press = {
      id: shot.id,
      x: e.clientX,
      y: e.clientY,
      pointer: e.pointerId,
      el,
      timer: setTimeout(() => {
        if (!press) return;
        drag.value = { id: press.id, targetId: press.id, after: false };
        press.el.setPointerCapture?.(press.pointer);
      }, HOLD_MS),
    };
  }

  function targetAt(x: number): { id: string; after: boolean } | null {
    const cards = [...(strip.value?.querySelectorAll<HTMLElement>(cardSelector) ?? [])].filter((c) => c.dataset.shotId !== drag.value?.id);
    let best: { id: string; after: boolean; dist: number } | null = null;
    for (const c of cards) {
      const r = c.getBoundingClientRect();
      const mid = r.left + r.width / 2;
      const dist = x >= r.left && x <= r.right ? 0 : Math.abs(x - mid);
      if (!best || dist < best.dist) best = { id: c.dataset.shotId!, after: x > mid, dist };
    }
    return best;
  }

  function move(e: PointerEvent): void {
    if (press && !drag.value && Math.hypot(e.clientX - press.x, e.clientY - press.y) > MOVE_CANCEL_PX) cancelPress();
    if (!drag.value) return;
    const t = targetAt(e.clientX);
    if (t) drag.value = { ...drag.value, targetId: t.id, after: t.after };
  }

  function up(): void {
    const d = drag.value;
    cancelPress();
    if (!d) return;
    drag.value = null;
    justDragged = true;
    setTimeout(() => (justDragged = false), 0);
    if (d.targetId !== d.id) reorder(d.id, d.targetId, d.after);
  }

  function cancelPress(): void {
    if (press) clearTimeout(press.timer);
    press = null;
  }

  /** True for the click that ends a drag: it must not select. */
  const dragged = (): boolean => justDragged;

  return { drag, shown, down, move, up, dragged };
}
