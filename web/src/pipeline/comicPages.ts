// The structure check of a comic work's pages against its issue plan: every
// planned issue exists with one page per beat, the pages tile the issue's
// source text in order, and every page carries panels, reading order,
// bubbles, narrative function, hook, valid asset references and an image
// prompt, and no video prompt. Deterministic and read-only.
import { isObject, type Obj } from '@/shell/values';

export type PageIssueCode =
  | 'missing_issue'
  | 'missing_field'
  | 'page_count'
  | 'source_coverage'
  | 'page_sequence'
  | 'invalid_field'
  | 'invalid_reference'
  | 'forbidden_video';

export interface PageIssue {
  code: PageIssueCode;
  path: string;
  message: string;
}

export interface PageAudit {
  ok: boolean;
  checkedIssues: number;
  checkedPages: number;
  issues: PageIssue[];
}

/** Codes of values that must never be stored or generated from; the others mark unfinished work. */
export const BLOCKING_PAGE_CODES: readonly PageIssueCode[] = ['invalid_field', 'invalid_reference', 'forbidden_video'];

export const BUBBLE_KINDS: readonly string[] = ['dialogue', 'thought', 'narration', 'sfx'];
export const MAX_BUBBLE_CHARS = 15;
const NARRATION_PLACEMENTS: readonly string[] = ['顶部', '底部', '上边缘', '下边缘'];

/** The fields of a work record this check reads. */
export interface ComicWorkLike {
  episodes?: unknown;
  storyPlan?: unknown;
  assets?: unknown;
  shots?: unknown;
}

function isBlank(v: unknown): boolean {
  return typeof v !== 'string' || v.trim() === '';
}

function isPositiveInteger(v: unknown): v is number {
  return Number.isInteger(v) && (v as number) >= 1;
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

function obj(v: unknown): Obj {
  return isObject(v) ? v : {};
}

/** Code points of a text without its white space. */
export function bubbleLength(text: string): number {
  return Array.from(text.replace(/\s/gu, '')).length;
}

function pageNumber(shot: Obj): unknown {
  return shot.epIndex ?? shot.index;
}

function sameRange(a: unknown, b: unknown): boolean {
  const x = obj(a);
  const y = obj(b);
  return x.chunkId === y.chunkId && x.startOffset === y.startOffset && x.endOffset === y.endOffset;
}

// Whether the pages' ranges tile the plan's ranges in order, with no gap,
// overlap or reversal.
function coversInOrder(planned: unknown[], pages: Obj[]): boolean {
  let at = 0;
  let cursor: unknown = obj(planned[0]).startOffset;
  for (const page of pages) {
    const ranges = page.pageSourceRanges;
    if (!Array.isArray(ranges) || ranges.length === 0) return false;
    for (const r of ranges) {
      const current = planned[at];
      if (current === undefined) return false;
      const cur = obj(current);
      const range = obj(r);
      const end = range.endOffset;
      const good =
        range.chunkId === cur.chunkId &&
        range.startOffset === cursor &&
        Number.isInteger(end) &&
        (end as number) > (range.startOffset as number) &&
        typeof cur.endOffset === 'number' &&
        (end as number) <= cur.endOffset;
      if (!good) return false;
      cursor = end;
      if (end === cur.endOffset) {
        at += 1;
        cursor = at < planned.length ? obj(planned[at]).startOffset : 0;
      }
    }
  }
  return at >= planned.length;
}

/** Every problem of a comic work's pages, in the order found. */
export function validateComicPages(work: ComicWorkLike): PageAudit {
  const issues: PageIssue[] = [];
  const add = (code: PageIssueCode, path: string, message: string): void => {
    issues.push({ code, path, message });
  };
  const missing = (path: string): void => add('missing_field', path, `${path} 不能为空`);

  const episodes = list(work.episodes)
    .filter(isObject)
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (Number(a.e.index) || 0) - (Number(b.e.index) || 0) || a.i - b.i)
    .map((x) => x.e);
  const plan = obj(work.storyPlan);
  const units = plan.unit === 'issue' ? list(plan.units).filter(isObject) : [];
  const checked = units.length > 0 ? units.map((u) => u.index) : episodes.map((e) => e.index);
  const assetIds = new Set(list(work.assets).map((a) => obj(a).id).filter((id) => typeof id === 'string'));

  const episodeByIndex = new Map<unknown, Obj>();
  for (const e of episodes) if (!episodeByIndex.has(e.index)) episodeByIndex.set(e.index, e);
  const unitByIndex = new Map<unknown, Obj>();
  for (const u of units) if (!unitByIndex.has(u.index)) unitByIndex.set(u.index, u);
  const shotsByEpisode = new Map<unknown, { shot: Obj; k: number }[]>();
  list(work.shots).forEach((s, k) => {
    const shot = obj(s);
    const key = shot.episodeId ?? '';
    let group = shotsByEpisode.get(key);
    if (!group) shotsByEpisode.set(key, (group = []));
    group.push({ shot, k });
  });

  let checkedPages = 0;
  checked.forEach((x, p) => {
    const base = `episodes[${p}]`;
    const episode = episodeByIndex.get(x);
    if (!episode) {
      add('missing_issue', base, `缺少第 ${String(x)} 话`);
      return;
    }
    const order = (s: Obj): number => {
      const n = pageNumber(s);
      return typeof n === 'number' && Number.isFinite(n) ? n : Number.POSITIVE_INFINITY;
    };
    const pages = [...(shotsByEpisode.get(episode.id ?? '') ?? [])].sort(
      (a, b) => order(a.shot) - order(b.shot) || a.k - b.k,
    );
    checkedPages += pages.length;

    const unit = unitByIndex.get(x);
    const beats = unit ? list(unit.beats) : [];
    if (unit && beats.length === 0) {
      add('missing_field', `${base}.beats`, `第 ${String(x)} 话分镜规划缺少 beats；漫画页面必须按 beats 一段一页，不能用 suggestedPages 代替`);
    }
    if (beats.length > 0 && pages.length !== beats.length) {
      add('page_count', `${base}.pages`, `第 ${String(x)} 话规划 ${beats.length} 页，实际 ${pages.length} 页`);
    }
    const planned = unit ? list(unit.sourceRanges) : [];
    if (planned.length > 0 && !coversInOrder(planned, pages.map((pg) => pg.shot))) {
      add(
        'source_coverage',
        `${base}.sourceRanges`,
        '本话所有页的 pageSourceRanges 必须按顺序完整覆盖分话规划，不得缺口、重叠或倒序',
      );
    }
    pages.forEach(({ shot }, n) => {
      const beatRanges = list(obj(beats[n]).sourceRanges);
      if (beatRanges.length === 0) return;
      const own = shot.pageSourceRanges;
      const same =
        Array.isArray(own) && own.length === beatRanges.length && own.every((r, i) => sameRange(r, beatRanges[i]));
      if (!same) {
        add(
          'source_coverage',
          `${base}.pages[${n}].pageSourceRanges`,
          `第 ${String(x)} 话第 ${n + 1} 页必须原样使用分镜 beats[${n}] 的原文范围，禁止再切段`,
        );
      }
    });
    pages.forEach(({ shot, k }, r) => checkPage(shot, k, r, base, assetIds, add, missing));
  });

  return { ok: issues.length === 0, checkedIssues: checked.length, checkedPages, issues };
}

type Add = (code: PageIssueCode, path: string, message: string) => void;

function checkPage(
  shot: Obj,
  k: number,
  r: number,
  base: string,
  assetIds: Set<unknown>,
  add: Add,
  missing: (path: string) => void,
): void {
  const at = `shots[${k}]`;
  const number = pageNumber(shot);
  if (number !== r + 1) {
    add('page_sequence', `${base}.pages[${r}].epIndex`, `页号必须从 1 连续递增，期望 ${r + 1}，实际 ${String(number)}`);
  }

  const structure = shot.pageStructure;
  if (!isObject(structure)) {
    missing(`${at}.pageStructure`);
  } else {
    if (isBlank(structure.layout)) missing(`${at}.pageStructure.layout`);
    if (!isPositiveInteger(structure.panelCount)) {
      add('invalid_field', `${at}.pageStructure.panelCount`, '分格数必须是正整数');
    }
    const panels = structure.panels;
    if (!Array.isArray(panels) || panels.length !== structure.panelCount) {
      add('invalid_field', `${at}.pageStructure.panels`, '逐格描述数量必须等于 panelCount');
    } else {
      panels.forEach((pn, n) => {
        const panel = obj(pn);
        const path = `${at}.pageStructure.panels[${n}]`;
        if (panel.index !== n + 1) add('invalid_field', `${path}.index`, '格号必须从 1 连续递增');
        if (isBlank(panel.visualDescription)) missing(`${path}.visualDescription`);
        if (isBlank(panel.narrativeFunction)) missing(`${path}.narrativeFunction`);
      });
    }
  }

  const count = isObject(structure) && isPositiveInteger(structure.panelCount) ? structure.panelCount : 0;
  const reading = shot.readingOrder;
  if (!Array.isArray(reading)) {
    missing(`${at}.readingOrder`);
  } else if (count === 0) {
    add(
      'invalid_field',
      `${at}.readingOrder`,
      `无法校验阅读顺序：请先补齐 ${at}.pageStructure.panelCount（正整数分格数），再把 readingOrder 写成 1 到 panelCount 的连续序列`,
    );
  } else if (reading.length !== count || reading.some((v, i) => v !== i + 1)) {
    const sequence = Array.from({ length: count }, (_, i) => String(i + 1)).join(' → ');
    add('invalid_field', `${at}.readingOrder`, `阅读顺序必须完整写为 ${sequence}`);
  }

  const bubbles = shot.bubbles;
  if (!Array.isArray(bubbles)) {
    missing(`${at}.bubbles`);
  } else {
    bubbles.forEach((b, n) => checkBubble(obj(b), `${at}.bubbles[${n}]`, count, add, missing));
    if (bubbles.some((b, i) => obj(b).order !== i + 1)) {
      add('invalid_field', `${at}.bubbles`, '气泡阅读次序必须按数组顺序从 1 连续递增');
    }
  }

  if (isBlank(shot.pageNarrativeFunction)) missing(`${at}.pageNarrativeFunction`);
  if (isBlank(shot.pageHook)) missing(`${at}.pageHook`);

  const refs = shot.refIds;
  if (!Array.isArray(refs)) {
    missing(`${at}.refIds`);
  } else {
    refs.forEach((ref, n) => {
      if (isBlank(ref) || !assetIds.has((ref as string).trim())) {
        add('invalid_reference', `${at}.refIds[${n}]`, `资产引用不存在：${String(ref)}`);
      }
    });
  }

  if (isBlank(shot.gridPrompt)) missing(`${at}.gridPrompt`);
  if (!isBlank(shot.content)) add('forbidden_video', `${at}.content`, '漫画分页不得生成视频提示词');
}

function checkBubble(b: Obj, q: string, count: number, add: Add, missing: (path: string) => void): void {
  if (!isPositiveInteger(b.order)) add('invalid_field', `${q}.order`, '气泡顺序必须是正整数');
  if (!Number.isInteger(b.panelIndex) || (b.panelIndex as number) < 1 || (b.panelIndex as number) > count) {
    add('invalid_field', `${q}.panelIndex`, `气泡归属格必须在 1..${count}`);
  }
  if (typeof b.kind !== 'string' || !BUBBLE_KINDS.includes(b.kind)) {
    add('invalid_field', `${q}.kind`, '气泡类型必须是 dialogue/thought/narration/sfx');
  }
  if (isBlank(b.speaker)) missing(`${q}.speaker`);
  if (isBlank(b.text)) missing(`${q}.text`);
  if (typeof b.text === 'string' && bubbleLength(b.text) > MAX_BUBBLE_CHARS) {
    add('invalid_field', `${q}.text`, '单个气泡不得超过 15 字');
  }
  if (isBlank(b.placement)) missing(`${q}.placement`);
  if (b.safeArea !== true) add('invalid_field', `${q}.safeArea`, '气泡必须确认位于不遮挡主体的安全区');
  if (b.kind === 'narration') {
    const placement = typeof b.placement === 'string' ? b.placement : '';
    if (!NARRATION_PLACEMENTS.some((w) => placement.includes(w))) {
      add('invalid_field', `${q}.placement`, '旁白只能放在分格最顶部或最底部边缘');
    }
  }
}
