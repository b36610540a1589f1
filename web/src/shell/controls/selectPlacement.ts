// Where the select list goes: under its button, at least 150px wide, kept
// 8px inside the window, 120..300px high. When that would run past the
// window's foot (a composer's select at the bottom) and there is more room
// above, it opens upward instead, its bottom edge 4px above the button.
export interface Rect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

export type ListPlacement =
  | { left: number; top: number; width: number; maxHeight: number }
  | { left: number; bottom: number; width: number; maxHeight: number };

/** `listHeight` is the list's full height (rows plus frame); unknown means as tall as allowed. */
export function selectListPlacement(
  button: Rect,
  view: { width: number; height: number },
  listHeight = Infinity,
): ListPlacement {
  const width = Math.max(button.width, 150);
  const left = Math.max(8, Math.min(button.left, view.width - 8 - width));
  const below = view.height - button.bottom - 12;
  const above = button.top - 12;
  // Below holds the list when it fits whole, or when the 120px floor fits.
  const wanted = Math.min(120, listHeight);
  if (below >= wanted || below >= above) {
    const maxHeight = Math.min(300, Math.max(120, below));
    return { left, top: button.bottom + 4, width, maxHeight };
  }
  const maxHeight = Math.min(300, Math.max(120, above));
  return { left, bottom: view.height - button.top + 4, width, maxHeight };
}

export interface SelectOption {
  v: unknown;
  t: string;
  group?: string;
  removable?: boolean;
}

/** The button's text: the matching option's, else the value itself, else the first option's. */
export function selectButtonText(value: unknown, options: readonly SelectOption[]): string {
  const hit = options.find((o) => o.v === value);
  if (hit) return hit.t;
  if (value !== undefined && value !== null && value !== '') return String(value);
  return options[0]?.t ?? '';
}

/** Runs of equal group labels, in list order, with each option's index. */
export function groupRuns(options: readonly SelectOption[]) {
  const runs: Array<{ label: string; items: Array<{ option: SelectOption; index: number }> }> = [];
  options.forEach((option, index) => {
    const label = option.group ?? '';
    const last = runs[runs.length - 1];
    if (last && last.label === label) last.items.push({ option, index });
    else runs.push({ label, items: [{ option, index }] });
  });
  return runs;
}
