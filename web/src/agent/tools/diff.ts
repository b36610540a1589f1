// The line diff shared by the writing tools and the views: a capped
// longest-common-subsequence diff, its compact form with three lines of
// context, and rows for side-by-side display.

export type DiffEntryType = 'ctx' | 'add' | 'del';
export interface DiffEntry {
  type: DiffEntryType;
  text: string;
  /** Set on a compact-form skip entry: the number of unchanged lines left out. */
  skip?: number;
}
export interface DiffStat {
  add: number;
  del: number;
}
export interface LineDiff {
  entries: DiffEntry[];
  stat: DiffStat;
  compact: DiffEntry[];
}

const MAX_LINES = 1200;
const MAX_ENTRIES = 400;
const CONTEXT = 3;

const linesOf = (text: string): string[] => (text === '' ? [] : text.split('\n'));

function lcsDiff(a: string[], b: string[]): DiffEntry[] {
  const n = a.length;
  const m = b.length;
  // table[i][j]: the longest common subsequence of a[i..] and b[j..], row by row in one array.
  const width = m + 1;
  const table = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j] ? table[(i + 1) * width + j + 1]! + 1 : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
    }
  }
  const out: DiffEntry[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ type: 'ctx', text: a[i]! });
      i++;
      j++;
    } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) {
      out.push({ type: 'del', text: a[i++]! });
    } else {
      out.push({ type: 'add', text: b[j++]! });
    }
  }
  while (i < n) out.push({ type: 'del', text: a[i++]! });
  while (j < m) out.push({ type: 'add', text: b[j++]! });
  return out;
}

/** Keeps changed entries with up to three entries of context around each; other runs become one skip entry. */
export function compactDiff(entries: DiffEntry[]): DiffEntry[] {
  const keep = new Array<boolean>(entries.length).fill(false);
  entries.forEach((e, i) => {
    if (e.type === 'ctx') return;
    for (let k = Math.max(0, i - CONTEXT); k <= Math.min(entries.length - 1, i + CONTEXT); k++) keep[k] = true;
  });
  const out: DiffEntry[] = [];
  let skipped = 0;
  const flush = (): void => {
    if (skipped > 0) out.push({ type: 'ctx', text: `⋯ 略 ${skipped} 行未改 ⋯`, skip: skipped });
    skipped = 0;
  };
  entries.forEach((e, i) => {
    if (keep[i]) {
      flush();
      out.push(e);
    } else skipped++;
  });
  flush();
  return out;
}

export function lineDiff(before: string, after: string): LineDiff {
  const a = linesOf(before);
  const b = linesOf(after);
  let entries: DiffEntry[];
  if (a.length > MAX_LINES || b.length > MAX_LINES) {
    entries = [];
    if (a.length) entries.push({ type: 'del', text: `（旧 ${a.length} 行，过大略去逐行 diff）` });
    if (b.length) entries.push({ type: 'add', text: `（新 ${b.length} 行，过大略去逐行 diff）` });
  } else {
    entries = lcsDiff(a, b);
    if (entries.length > MAX_ENTRIES) {
      const total = entries.length;
      entries = entries.slice(0, MAX_ENTRIES);
      entries.push({ type: 'ctx', text: `…[diff 过长，已截断，共 ${total} 行]` });
    }
  }
  const stat = { add: entries.filter((e) => e.type === 'add').length, del: entries.filter((e) => e.type === 'del').length };
  return { entries, stat, compact: compactDiff(entries) };
}

export interface DiffRow {
  kind: 'pair' | 'del' | 'add' | 'gap' | 'ctx';
  left?: string;
  right?: string;
  leftNo?: number;
  rightNo?: number;
  skip?: number;
}

/** Rows for side-by-side display of a compact diff. */
export function sideBySideRows(compact: DiffEntry[]): DiffRow[] {
  const rows: DiffRow[] = [];
  let l = 1;
  let r = 1;
  let i = 0;
  while (i < compact.length) {
    const e = compact[i]!;
    if (e.type === 'ctx') {
      if (e.skip !== undefined) {
        rows.push({ kind: 'gap', skip: e.skip, left: e.text, right: e.text });
        l += e.skip;
        r += e.skip;
      } else rows.push({ kind: 'ctx', left: e.text, right: e.text, leftNo: l++, rightNo: r++ });
      i++;
      continue;
    }
    const dels: string[] = [];
    const adds: string[] = [];
    while (i < compact.length && compact[i]!.type !== 'ctx') {
      const c = compact[i++]!;
      (c.type === 'del' ? dels : adds).push(c.text);
    }
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) {
      const d = dels[k];
      const a = adds[k];
      if (d !== undefined && a !== undefined) rows.push({ kind: 'pair', left: d, right: a, leftNo: l++, rightNo: r++ });
      else if (d !== undefined) rows.push({ kind: 'del', left: d, leftNo: l++ });
      else rows.push({ kind: 'add', right: a, rightNo: r++ });
    }
  }
  return rows;
}
