// Pure rules of the evolve review: candidates from a distillation result,
// their mark against the current library, the entries a write would lose,
// and the size of the library the checked candidates would make.
import {
  EXPERIENCE_LIMIT_BYTES,
  type ExperienceEntry,
  formatExperience,
  parseExperience,
  utf8Size,
} from '@/skills/experience';

export interface Candidate {
  key: number;
  title: string;
  body: string;
  checked: boolean;
  open: boolean;
}

export type CandidateMark = 'new' | 'kept' | 'modified';

export const MARKS: Readonly<Record<CandidateMark, { label: string; tip: string }>> = {
  new: { label: '新增', tip: '旧库没有的新条目' },
  kept: { label: '保留', tip: '与旧库同名条目内容一致' },
  modified: { label: '修改', tip: '旧库同名条目正文有改动' },
};

export const NO_CANDIDATES_TEXT = '蒸馏未产出可用经验条目（养料可能与本部门职责无关，或模型返回异常）';
export const NOTHING_CHECKED_TEXT = '至少保留一条经验再写入';

let nextKey = 1;

export function candidatesFrom(entries: readonly ExperienceEntry[]): Candidate[] {
  return entries.map((e) => ({ key: nextKey++, title: e.title, body: e.body, checked: true, open: false }));
}

export const candidatesOf = (result: string): Candidate[] => candidatesFrom(parseExperience(result));

/** The mark by trimmed title: absent in the old library, same trimmed body, or another body. */
export function markOf(c: Pick<Candidate, 'title' | 'body'>, oldEntries: readonly ExperienceEntry[]): CandidateMark {
  const old = oldEntries.find((e) => e.title.trim() === c.title.trim());
  if (!old) return 'new';
  return old.body.trim() === c.body.trim() ? 'kept' : 'modified';
}

/** Old entries whose title no checked candidate carries. */
export function lostEntries(oldEntries: readonly ExperienceEntry[], candidates: readonly Candidate[]): ExperienceEntry[] {
  const kept = new Set(candidates.filter((c) => c.checked).map((c) => c.title.trim()));
  return oldEntries.filter((e) => !kept.has(e.title.trim()));
}

/** Brings a lost entry back: checks the candidate of its title, or adds the old entry checked. */
export function recoverEntry(candidates: Candidate[], entry: ExperienceEntry): void {
  const same = candidates.find((c) => c.title.trim() === entry.title.trim());
  if (same) same.checked = true;
  else candidates.push(...candidatesFrom([entry]));
}

export const checkedEntries = (candidates: readonly Candidate[]): ExperienceEntry[] =>
  candidates.filter((c) => c.checked && c.title.trim()).map((c) => ({ title: c.title.trim(), body: c.body }));

/** The size of the library file the checked candidates build, and whether it passes the soft cap. */
export function previewSize(deptId: string, candidates: readonly Candidate[]): { kb: string; over: boolean } {
  const bytes = utf8Size(formatExperience(deptId, checkedEntries(candidates)));
  return { kb: (bytes / 1024).toFixed(1), over: bytes > EXPERIENCE_LIMIT_BYTES };
}
