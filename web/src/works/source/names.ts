// Names in a work's source folder: imported sources, issue slices, adapted
// texts and adapted issues, and the adapted name a source file maps to.

export const SOURCE_FOLDER = 'outputs/02_编辑部/00_原文';
export const OLD_SOURCE_FOLDER = 'outputs/00_原文';
const IN_SOURCE_FOLDER = /(?:^|\/)outputs\/(?:02_编辑部\/)?00_原文\/([^/]+)$/;
const ADAPTED_ISSUE = /^(.*)-第(\d+)话-改文\.md$/;
const ISSUE_SLICE = /^(.*)-第(\d+)话\.md$/;

/** The file name when `path` is directly in a source folder, else null. */
export function sourceFolderName(path: string): string | null {
  const m = IN_SOURCE_FOLDER.exec(path.replace(/\\/g, '/'));
  return m ? m[1]! : null;
}

/** A name's stem: without ".md", "原文" for an empty or "原文" name, without a trailing "_原文". */
export function sourceStem(name: string): string {
  const base = name.replace(/\.md$/i, '');
  if (base === '' || base === '原文') return '原文';
  return base.replace(/_原文$/, '') || '原文';
}

export function adaptedIssueName(stem: string, n: number): string {
  return `${stem}-第${n}话-改文.md`;
}

export function parseAdaptedIssue(name: string): { stem: string; n: number } | null {
  const m = ADAPTED_ISSUE.exec(name);
  return m ? { stem: m[1]!, n: Number(m[2]) } : null;
}

export function parseIssueSlice(name: string): { stem: string; n: number } | null {
  const m = ISSUE_SLICE.exec(name);
  if (!m || m[1]!.endsWith('-改文')) return null;
  return { stem: m[1]!, n: Number(m[2]) };
}

export function isAdaptedName(name: string): boolean {
  if (name.includes('入库')) return false;
  return name === '改文.md' || name.endsWith('-改文.md') || name.endsWith('_改文.md') || parseAdaptedIssue(name) !== null;
}

export function isImportedSourceName(name: string): boolean {
  if (name.includes('入库') || parseIssueSlice(name) || isAdaptedName(name)) return false;
  return name === '原文.md' || /^.+_原文\.md$/.test(name);
}

/** Imported sources and issue slices are frozen: the file tools do not overwrite them. */
export function isFrozenSourceName(name: string): boolean {
  return isImportedSourceName(name) || parseIssueSlice(name) !== null;
}

/** The adapted issue name for a file in the source folder. */
export function adaptedNameFor(path: string): string {
  const name = path.replace(/\\/g, '/').split('/').pop() ?? '';
  const issue = parseIssueSlice(name) ?? parseAdaptedIssue(name);
  if (issue) return adaptedIssueName(issue.stem, issue.n);
  return adaptedIssueName(sourceStem(name), 1);
}

/** The issue number of an adapted issue path (1 when it has none). */
export function issueNumberOf(path: string): number {
  const name = path.split('/').pop() ?? '';
  return parseAdaptedIssue(name)?.n ?? parseIssueSlice(name)?.n ?? 1;
}

const MERGED_EPISODE =
  /第\s*\d+\s*[-~～—–至到]\s*\d+\s*(?:集|话|章)|第\s*\d+\s*(?:集|话|章)\s*[-~～—–至到]\s*第?\s*\d+\s*(?:集|话|章)/;

/** The refusal for a file name that joins several episodes or chapters; null when it joins none. */
export function mergedEpisodeText(path: string): string | null {
  const name = String(path ?? '').replace(/\\/g, '/').split('/').pop() ?? '';
  if (!MERGED_EPISODE.test(name)) return null;
  return `不能保存「${name}」：剧本必须一集一份、小说章节必须一章一份，禁止把第M-N集/章合进同一个文档。请改成「第N集」或「第N章」单独落盘后再保存。`;
}
