// The windowed grid: which rows of a long list or card grid are drawn, and
// the spacers that stand for the rest.
import { describe, expect, it } from 'vitest';
import { gridWindow } from './windowedGrid';

describe('the windowed card grid', () => {
  const m = { minWidth: 230, gap: 14, rowHeight: () => 148 };
  it('draws the rows near the view with spacers for the rest, nothing before measuring, everything without layout', () => {
    // 1,000 cards in 5 columns (1,206 px wide), the view 800 px high, scrolled to row 50.
    const w = gridWindow(1000, 1206, 50 * 162, 800, m);
    expect(w.columns).toBe(5);
    expect([w.start, w.end]).toEqual([47 * 5, 58 * 5]);
    expect(w.padTop).toBe(47 * 162);
    expect(w.padTop + ((w.end - w.start) / 5) * 162 + w.padBottom).toBe(200 * 162);
    expect(gridWindow(1000, 1200, 0, -1, m)).toMatchObject({ start: 0, end: 0 });
    expect(gridWindow(1000, 0, 0, 0, m)).toMatchObject({ start: 0, end: 1000, padTop: 0, padBottom: 0 });
  });

  it('counts rows of differing heights with their measured heights and the estimate for the rest', () => {
    // 100 rows of one column, estimated 60 px (66 with the gap); row 2 is open at 260 px.
    const measured = new Map([[0, 60], [1, 60], [2, 260], [3, 60]]);
    const list = { minWidth: 100_000, gap: 6, rowHeight: () => 60, overscan: 1, heightOf: (r: number) => measured.get(r) };
    const cases: Array<[number, number, [number, number], number]> = [
      // view top, view height, drawn rows, spacer above
      [0, 200, [0, 4], 0],
      [300, 200, [1, 6], 66],
      [66 * 3 + 200 + 66 * 10, 130, [12, 16], 66 * 12 + 200],
      // scrolled past the end (the list shrank): the last rows
      [10_000, 200, [99, 100], 66 * 99 + 200],
    ];
    for (const [top, height, [first, last], padTop] of cases) {
      const w = gridWindow(100, 800, top, height, list);
      expect([w.start, w.end, w.padTop]).toEqual([first, last, padTop]);
      expect(w.padTop + w.padBottom + [...Array(last - first)].reduce((sum: number, _, i) => sum + (measured.get(first + i) ?? 60) + 6, 0)).toBe(
        66 * 99 + 266,
      );
    }
  });
});
