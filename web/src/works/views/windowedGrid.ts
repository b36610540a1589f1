// Only the rows of a long card grid that are near the visible part of its
// scroller are drawn; spacers keep the scroll height. Columns follow the
// grid's width; every row has the same height. Nothing is drawn before the
// grid is first measured (so a long list is never drawn whole on opening);
// a grid measured without height (no layout) draws every item.
import { type Ref, computed, onBeforeUnmount, onMounted, ref } from 'vue';

export interface GridMetrics {
  minWidth: number;
  gap: number;
  /** The row height for a column width (without the gap). */
  rowHeight: (columnWidth: number) => number;
  overscan?: number;
}

export interface GridWindow {
  columns: number;
  rowHeight: number;
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
}

/** The window of items to draw, from the grid's size and scroll position (pure); a negative height means not measured yet. */
export function gridWindow(count: number, width: number, viewTop: number, viewHeight: number, m: GridMetrics): GridWindow {
  const columns = Math.max(1, Math.floor((width + m.gap) / (m.minWidth + m.gap)));
  const columnWidth = width > 0 ? (width - m.gap * (columns - 1)) / columns : m.minWidth;
  const rowHeight = Math.max(1, Math.round(m.rowHeight(columnWidth)));
  if (viewHeight < 0) return { columns, rowHeight, start: 0, end: 0, padTop: 0, padBottom: 0 };
  if (viewHeight === 0) return { columns, rowHeight, start: 0, end: count, padTop: 0, padBottom: 0 };
  const pitch = rowHeight + m.gap;
  const rows = Math.ceil(count / columns);
  const overscan = m.overscan ?? 3;
  const first = Math.min(rows, Math.max(0, Math.floor(viewTop / pitch) - overscan));
  const last = Math.min(rows, Math.max(first, Math.ceil((viewTop + viewHeight) / pitch) + overscan));
  return {
    columns,
    rowHeight,
    start: first * columns,
    end: Math.min(count, last * columns),
    padTop: first * pitch,
    padBottom: Math.max(0, (rows - last) * pitch),
  };
}

function sameWindow(a: GridWindow, b: GridWindow): boolean {
  return (
    a.columns === b.columns && a.rowHeight === b.rowHeight && a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom
  );
}

export function useWindowedGrid(
  scroller: Ref<HTMLElement | null>,
  grid: Ref<HTMLElement | null>,
  count: () => number,
  metrics: () => GridMetrics,
) {
  const width = ref(0);
  const viewTop = ref(0);
  const viewHeight = ref(-1);
  let frame = 0;
  let observer: ResizeObserver | null = null;

  function measure(): void {
    frame = 0;
    const s = scroller.value;
    const g = grid.value;
    if (!s || !g) return;
    width.value = g.clientWidth;
    const offset = g.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop;
    // Only the part of the view below the grid's top shows cards (a heading above it takes the rest).
    const hidden = Math.max(0, offset - s.scrollTop);
    viewHeight.value = s.clientHeight > 0 ? Math.max(1, s.clientHeight - hidden) : 0;
    viewTop.value = Math.max(0, s.scrollTop - offset);
  }
  const schedule = (): void => {
    if (!frame) frame = requestAnimationFrame(measure);
  };
  onMounted(() => {
    scroller.value?.addEventListener('scroll', schedule, { passive: true });
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(schedule);
      if (scroller.value) observer.observe(scroller.value);
      if (grid.value) observer.observe(grid.value);
    }
    measure();
  });
  onBeforeUnmount(() => {
    scroller.value?.removeEventListener('scroll', schedule);
    observer?.disconnect();
    if (frame) cancelAnimationFrame(frame);
  });
  // The same window object while scrolling within a row keeps the grid from drawing again.
  return computed<GridWindow>((previous) => {
    const next = gridWindow(count(), width.value, viewTop.value, viewHeight.value, metrics());
    return previous && sameWindow(previous, next) ? previous : next;
  });
}
