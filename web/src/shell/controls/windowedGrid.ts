// Only the rows of a long card grid that are near the visible part of its
// scroller are drawn; spacers keep the scroll height. Columns follow the
// grid's width; rows share one height, or, where their heights differ
// (wrapping texts, rows that open), count with the heights measured as they
// are drawn. Nothing is drawn before the grid is first measured (so a long
// list is never drawn whole on opening); a grid measured without height (no
// layout) draws every item.
import { type Ref, computed, onBeforeUnmount, onMounted, onUpdated, ref, shallowRef } from 'vue';

export interface GridMetrics {
  minWidth: number;
  gap: number;
  /** The row height for a column width (without the gap). */
  rowHeight: (columnWidth: number) => number;
  overscan?: number;
  /**
   * A row's drawn height when rows differ (cards whose texts wrap, rows that
   * open); rows not drawn yet count with `rowHeight`.
   */
  heightOf?: (row: number) => number | undefined;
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
  if (m.heightOf) return measuredWindow(count, columns, rowHeight, rows, viewTop, viewHeight, overscan, m);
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

// The window over rows of differing heights: a walk down the rows' heights
// (the lists that need it hold a few hundred rows at most).
function measuredWindow(
  count: number,
  columns: number,
  rowHeight: number,
  rows: number,
  viewTop: number,
  viewHeight: number,
  overscan: number,
  m: GridMetrics,
): GridWindow {
  const pitchOf = (r: number): number => (m.heightOf!(r) ?? rowHeight) + m.gap;
  let top = 0;
  let first = rows;
  let last = rows;
  for (let r = 0; r < rows; r++) {
    const next = top + pitchOf(r);
    if (first === rows && next > viewTop) first = r;
    if (top >= viewTop + viewHeight) {
      last = r;
      break;
    }
    top = next;
  }
  first = Math.max(0, Math.min(first, rows) - overscan);
  last = Math.min(rows, Math.max(first, last + overscan));
  let padTop = 0;
  for (let r = 0; r < first; r++) padTop += pitchOf(r);
  let padBottom = 0;
  for (let r = last; r < rows; r++) padBottom += pitchOf(r);
  return { columns, rowHeight, start: first * columns, end: Math.min(count, last * columns), padTop, padBottom };
}

function sameWindow(a: GridWindow, b: GridWindow): boolean {
  return (
    a.columns === b.columns && a.rowHeight === b.rowHeight && a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom
  );
}

let barWidth: number | null = null;

/** The width of a vertical scroll bar in this window (0 where bars overlay the content). */
function scrollbarWidth(): number {
  if (barWidth === null) {
    const probe = document.createElement('div');
    probe.style.cssText = 'position:absolute;top:-200px;width:100px;height:100px;overflow-y:scroll;visibility:hidden';
    document.body.appendChild(probe);
    barWidth = Math.max(0, probe.offsetWidth - probe.clientWidth);
    probe.remove();
  }
  return barWidth;
}

/** The nearest ancestor that scrolls vertically (a list inside a scrolling panel), else the document's scroller. */
export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? null;
}

export interface WindowedGridOptions {
  /**
   * Rows take the height of their content: the drawn rows are measured after
   * each drawing and the window counts with those heights (the grid's rows
   * must then size to their content).
   */
  measureRows?: boolean;
}

export function useWindowedGrid(
  scroller: Ref<HTMLElement | null>,
  grid: Ref<HTMLElement | null>,
  count: () => number,
  metrics: () => GridMetrics,
  options: WindowedGridOptions = {},
) {
  const width = ref(0);
  // The scroller's bar width while it shows none (the rows do not overflow yet).
  const spareBar = ref(0);
  // Drawn rows' heights by row number (measured mode), forgotten when the width changes.
  const heights = shallowRef(new Map<number, number>());
  let heightsWidth = 0;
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
    spareBar.value = s.scrollHeight > s.clientHeight ? 0 : scrollbarWidth();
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
  const win = computed<GridWindow>((previous) => {
    let m = metrics();
    if (options.measureRows) {
      const known = heights.value;
      m = { ...m, heightOf: (row) => known.get(row) };
    }
    let next = gridWindow(count(), width.value, viewTop.value, viewHeight.value, m);
    // Rows that will overflow the view bring the scroller's bar: columns count
    // without its width at once, or the bar's coming would draw every row again.
    if (spareBar.value > 0 && viewHeight.value > 0 && Math.ceil(count() / next.columns) * (next.rowHeight + m.gap) > viewHeight.value) {
      next = gridWindow(count(), Math.max(0, width.value - spareBar.value), viewTop.value, viewHeight.value, m);
    }
    return previous && sameWindow(previous, next) ? previous : next;
  });

  function readRows(): void {
    const g = grid.value;
    if (!g || viewHeight.value <= 0) return;
    const w = win.value;
    const known = heightsWidth === width.value ? heights.value : new Map<number, number>();
    heightsWidth = width.value;
    let next: Map<number, number> | null = known === heights.value ? null : known;
    const items = g.children;
    const firstRow = Math.floor(w.start / w.columns);
    for (let i = 0; i < items.length; i += w.columns) {
      let h = 0;
      for (let k = i; k < Math.min(items.length, i + w.columns); k++) h = Math.max(h, (items[k] as HTMLElement).offsetHeight);
      const row = firstRow + i / w.columns;
      if (h > 0 && known.get(row) !== h) {
        next ??= new Map(known);
        next.set(row, h);
      }
    }
    if (next) heights.value = next;
  }
  // Rows are read at the next frame, when the layout they need is done
  // anyway, so measuring never holds up the frame that first shows them.
  let readFrame = 0;
  const scheduleRead = (): void => {
    if (!readFrame) {
      readFrame = requestAnimationFrame(() => {
        readFrame = 0;
        readRows();
      });
    }
  };
  if (options.measureRows) {
    onMounted(scheduleRead);
    onUpdated(scheduleRead);
    onBeforeUnmount(() => {
      if (readFrame) cancelAnimationFrame(readFrame);
    });
  }
  return win;
}
