// Comic issues: splitting a long source into issues at sentence ends, the
// issue slice files, the work's issue fields, the one-paragraph-per-page form
// of an adapted issue, and packing adapted issues into the work's plan.
import { isObject } from '@/shell/values';
import { planOf, setPlanOf } from '@/records/workPlan';
import { defaultProjectSpec } from '@/records/projectPlan';
import type { Episode, ProjectRecord } from '@/records/projectRecord';
import { buildSourceDocument, readChunks, startPlanningPass, type SourceDocument } from './document';
import { applyStoryPlan, type PlanBeat, type PlanUnit, type SourceRange, type StoryPlan } from './plan';
import { SOURCE_FOLDER, parseIssueSlice, sourceFolderName, issueNumberOf } from './names';
import { cpLength, cutCp, normalizeNewlines } from './text';

export const ISSUE_LIMIT = 10_000;

/** Splits a comic source into issues of about `limit` code points, at sentence ends. */
export function splitComicIssues(raw: string, limit = ISSUE_LIMIT): string[] {
  const text = normalizeNewlines(raw).trim();
  if (!text) return [];
  if (cpLength(text) <= limit) return [text];
  const sentences = text.match(/[^。！？…」』.!?]*[。！？…」』.!?]+|[^。！？…」』.!?]+$/g) ?? [text];
  const issues: string[] = [];
  let cur = '';
  let size = 0;
  for (const s of sentences) {
    if (size >= limit) {
      issues.push(cur.trim());
      cur = '';
      size = 0;
    }
    cur += s;
    size += cpLength(s);
  }
  if (cur.trim()) issues.push(cur.trim());
  return issues.filter(Boolean);
}

export interface IssueFiles {
  /** Relative paths of the files under `folder` (direct children). */
  list(folder: string): Promise<string[]>;
  writeText(rel: string, content: string): Promise<void>;
}

/** Writes "{stem}-第{n}话.md" slices, or uses the slices of that stem already there. */
export async function writeIssueSlices(files: IssueFiles, text: string, stem: string) {
  const s = stem.trim() || '原文';
  const present = (await files.list(SOURCE_FOLDER))
    .map((rel) => ({ rel, slice: parseIssueSlice(rel.split('/').pop() ?? '') }))
    .filter((x) => x.slice?.stem === s)
    .sort((a, b) => a.slice!.n - b.slice!.n || a.rel.localeCompare(b.rel));
  if (present.length) {
    return { stem: s, total: present.length, slices: present.map((x) => ({ index: x.slice!.n, rel: x.rel })), wrote: false };
  }
  const issues = splitComicIssues(text);
  const slices = [];
  for (let i = 0; i < issues.length; i++) {
    const rel = `${SOURCE_FOLDER}/${s}-第${i + 1}话.md`;
    await files.writeText(rel, issues[i]! + '\n');
    slices.push({ index: i + 1, rel });
  }
  return { stem: s, total: issues.length, slices, wrote: true };
}

/** Sets the work's issue count and current issue, with one episode per issue. */
export function setComicIssueFields(work: ProjectRecord, stem: string, total: number): void {
  const n = Math.max(1, Math.floor(total) || 1);
  const base = defaultProjectSpec({ productType: 'comic' }) as Record<string, unknown>;
  const plan = { ...base, ...(planOf(work) ?? {}) };
  plan.productType = plan.productType ?? 'comic';
  const comic = { ...(isObject(base.comic) ? base.comic : {}), ...(isObject(plan.comic) ? plan.comic : {}) };
  const current = typeof comic.issueCurrent === 'number' ? Math.floor(comic.issueCurrent) : 1;
  comic.issueStem = stem;
  comic.issueTotal = n;
  comic.issueCurrent = Math.min(n, Math.max(1, current || 1));
  plan.comic = comic;
  setPlanOf(work, plan);
  const old = work.episodes ?? [];
  work.episodes = Array.from({ length: n }, (_, i): Episode => {
    return old.find((e) => e.index === i + 1) ?? { id: `story-issue-${i + 1}`, index: i + 1, title: `第${i + 1}话`, status: 'empty', updatedAt: 0 };
  });
  if (!work.episodes.some((e) => e.id === work.currentEpisodeId)) work.currentEpisodeId = work.episodes[0]!.id;
}

const LEAD_NOTE = /^(?:【改文说明】|违禁：|去同质化：|主干未改：)/;
const LABEL_LINE = /^【[^】]{0,24}】$/;
const EPISODE_HEADING = /^(?:第\s*[零〇一二三四五六七八九十百千万两0-9０-９]+\s*[章节集回话]|EP\s*\d+|Chapter\s*\d+)/i;
const SENTENCE_END = /[。！？…」』.!?]/;

/** An adapted issue as one paragraph per page. */
export function normalizeAdaptedText(raw: string): string {
  let text = normalizeNewlines(raw)
    .replace(/<[^>\n]+>/g, '')
    .replace(/^[ \t]*\d{1,3}[ \t]*$/gm, '')
    .replace(/\n{3,}/g, '\n\n');
  const all = text.split('\n');
  let start = 0;
  while (start < all.length && (all[start]!.trim() === '' || LEAD_NOTE.test(all[start]!.trim()))) start++;
  text = all.slice(start).join('\n');
  const lines = text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .filter((l) => !/^#{1,6}\s/.test(l))
    .filter((l) => !LABEL_LINE.test(l))
    .filter((l) => !(EPISODE_HEADING.test(l) && cpLength(l) < 80 && !SENTENCE_END.test(l)));
  const out: string[] = [];
  for (const l of lines) {
    const prev = out[out.length - 1];
    if (prev !== undefined && cpLength(prev) < 30) out[out.length - 1] = prev + l;
    else out.push(l);
  }
  if (out.length >= 2 && cpLength(out[out.length - 1]!) < 30) {
    const last = out.pop()!;
    out[out.length - 1] += last;
  }
  return out.join('\n');
}

/** The beats' texts of a stored plan unit. */
function beatTexts(plan: StoryPlan | undefined, index: number): string[] {
  const unit = plan?.units?.find((u) => u.index === index);
  return (unit?.beats ?? []).map((b) => b.text).filter((t) => typeof t === 'string' && t !== '');
}

/** Maps a stretch [start, end) of the whole text onto chunk ranges. */
function rangesOf(doc: SourceDocument, start: number, end: number): SourceRange[] {
  const out: SourceRange[] = [];
  for (const c of doc.manifest.chunks) {
    const s = Math.max(start, c.startOffset);
    const e = Math.min(end, c.endOffset);
    if (s < e) out.push({ chunkId: c.id, startOffset: s - c.startOffset, endOffset: e - c.startOffset });
  }
  return out;
}

/**
 * Packs an adapted issue into the work: its paragraphs become the beats of
 * that issue, the other issues keep their beats, and the whole becomes the
 * work's source document and plan. Nothing changes when the text has no
 * paragraphs.
 */
export async function packAdaptedIssue(work: ProjectRecord, path: string, text: string): Promise<boolean> {
  const n = issueNumberOf(path);
  const newLines = normalizeAdaptedText(text).split('\n').filter((l) => l !== '');
  if (newLines.length === 0) return false;
  const stored = work.storyPlan as StoryPlan | undefined;
  const highest = (stored?.units ?? []).reduce((m, u) => Math.max(m, u.index), 0);
  const c = Math.max(n, highest, 1);
  const issues: { index: number; lines: string[] }[] = [];
  for (let i = 1; i <= c; i++) {
    const lines = i === n ? newLines : beatTexts(stored, i);
    if (lines.length) issues.push({ index: i, lines });
  }
  const all = issues.flatMap((x) => x.lines);
  const doc = await buildSourceDocument(all.join('\n'), { sourceId: `project-${work.id}` });
  let pos = 0;
  const units: PlanUnit[] = issues.map((issue) => {
    const beats: PlanBeat[] = issue.lines.map((line, k) => {
      const start = pos;
      pos += cpLength(line);
      const isLast = issue === issues[issues.length - 1] && k === issue.lines.length - 1;
      if (!isLast) pos += 1;
      return { index: k + 1, text: line, sourceRanges: rangesOf(doc, start, pos) };
    });
    const first = issue.lines[0]!;
    const last = issue.lines[issue.lines.length - 1]!;
    return {
      index: issue.index,
      title: `第${issue.index}话`,
      summary: cutCp(first, 80),
      openingHook: cutCp(first, 80),
      endingHook: cutCp(last, 80),
      eventCount: Math.max(1, beats.length),
      requiredLines: [],
      suggestedPages: beats.length,
      sourceRanges: mergeRanges(beats.flatMap((b) => b.sourceRanges)),
      beats,
    };
  });
  const plan: StoryPlan = { unit: 'issue', mode: 'auto', units };
  const pass = startPlanningPass(doc.manifest, `rewrite-${work.id}`);
  readChunks(doc, pass, doc.manifest.chunks.map((ch) => ch.id), { maxChars: doc.manifest.totalChars + 1 });
  const keep = (work.episodes ?? []).filter((e) => e.index > c);
  const current = work.currentEpisodeId;
  applyStoryPlan(work, plan, doc, pass, { mode: 'auto' });
  work.sourceDocument = doc;
  if (keep.length) work.episodes = [...(work.episodes ?? []), ...keep];
  if (current && work.episodes?.some((e) => e.id === current)) work.currentEpisodeId = current;
  const record = planOf(work);
  if (record) {
    const comic = { ...(isObject(record.comic) ? record.comic : {}) };
    const prev = typeof comic.issueTotal === 'number' ? comic.issueTotal : 0;
    const total = Math.max(prev, c, work.episodes?.length ?? 0);
    comic.issueTotal = total;
    comic.issueCurrent = n === total ? total : n + 1;
    setPlanOf(work, { ...record, comic });
  }
  return true;
}

/** Adjacent ranges in one chunk joined, so a unit's ranges stay few. */
function mergeRanges(ranges: SourceRange[]): SourceRange[] {
  const out: SourceRange[] = [];
  for (const r of ranges) {
    const prev = out[out.length - 1];
    if (prev && prev.chunkId === r.chunkId && prev.endOffset === r.startOffset) prev.endOffset = r.endOffset;
    else out.push({ ...r });
  }
  return out;
}

export { sourceFolderName };
