// The model picker's rows: text models filtered by blank-separated terms
// (each must occur in the model name, label, site name, site id or
// category, ignoring case) and grouped by category in list order; arrow
// keys step over configured rows only, wrapping at either end.
import type { ModelOption } from '@/sites/modelLists';

export interface PickRow extends ModelOption {
  key: string;
  siteName: string;
}

export interface PickGroup {
  category: string;
  rows: PickRow[];
}

export const UNCATEGORISED = '其他';

export function filterRows(rows: readonly PickRow[], query: string): PickRow[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!terms.length) return [...rows];
  return rows.filter((r) => {
    const hay = [r.modelName, r.label, r.siteName, r.siteId, r.category ?? ''].join('\n').toLowerCase();
    return terms.every((t) => hay.includes(t));
  });
}

export function groupRows(rows: readonly PickRow[]): PickGroup[] {
  const groups: PickGroup[] = [];
  for (const r of rows) {
    const category = r.category?.trim() || UNCATEGORISED;
    let g = groups.find((x) => x.category === category);
    if (!g) groups.push((g = { category, rows: [] }));
    g.rows.push(r);
  }
  return groups;
}

/** The next configured row's key from `current` in direction `step` (1 or -1), wrapping; '' when none is configured. */
export function stepRow(rows: readonly PickRow[], current: string, step: 1 | -1): string {
  const usable = rows.filter((r) => r.configured);
  if (!usable.length) return '';
  const i = usable.findIndex((r) => r.key === current);
  if (i < 0) return (step === 1 ? usable[0] : usable[usable.length - 1])!.key;
  return usable[(i + step + usable.length) % usable.length]!.key;
}
