// Where the select list goes: under its button, at least 150px wide, kept
// 8px inside the window, 120..300px high.
export interface Rect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

export function selectListPlacement(button: Rect, view: { width: number; height: number }) {
  const width = Math.max(button.width, 150);
  const left = Math.max(8, Math.min(button.left, view.width - 8 - width));
  const top = button.bottom + 4;
  const maxHeight = Math.min(300, Math.max(120, view.height - button.bottom - 12));
  return { left, top, width, maxHeight };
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
