// Virtual paths of the skill library (relative to its root, "/" separated),
// text windows, and the loose-path rules the agent's skill tools share with
// the chat view.

/** The QV tree's top folder inside the pack; never shown as a user skill. */
export const ROOT_LABEL = 'Palvorium';
export const DEFAULT_WINDOW = 16_000;
export const LARGEST_WINDOW = 32_000;
export const QV_PROVIDER_KEY = 'protected';
export const VELMOR_PROVIDER_KEY = 'velmor';
export const QV_PACKAGE_ID = QV_PROVIDER_KEY + ':QV';
/** Top-level folders served by the QV pack although they lie outside "QV/". */
export const QV_SIDE_FOLDERS = ['_zlss', '_资产模版'] as const;
/** The top-level folder served by the velmor pack outside "VLR/". */
export const VELMOR_SIDE_FOLDER = '小说转剧';
export const QV_PREFIX = 'QV/';
export const EXPERIENCE_FOLDERS = ['_漫剧经验库/', '_漫剧养料库/'] as const;

/** A text window of a file, as the host's pack reads answer it. */
export interface TextWindow {
  content: string;
  path: string;
  offset: number;
  /** Null (host) or absent (page) when nothing follows. */
  nextOffset?: number | null;
  truncated: boolean;
  totalChars: number;
}

export function normalizeSkillPath(value: unknown): string {
  const text = value === undefined || value === null ? '' : String(value);
  return text.trim().replace(/\\/g, '/').replace(/^\/+/, '').replace(/\/+$/, '');
}

export function joinSkillPath(a: unknown, b: unknown): string {
  const x = normalizeSkillPath(a);
  const y = normalizeSkillPath(b);
  if (x && y) return x + '/' + y;
  return x || y;
}

/** Whether `p` is `folder` or lies below it. */
export function isUnder(p: string, folder: string): boolean {
  return p === folder || p.startsWith(folder + '/');
}

function clamp(n: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, n));
}

/** A whole number, or the fallback for anything that is not a finite number. */
function whole(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : fallback;
}

/**
 * A window of `text` counted in code points (a surrogate pair is one): the
 * same rule as the host's windows of pack files.
 */
export function sliceTextWindow(text: string, offset: number = 0, maxChars: number = DEFAULT_WINDOW): TextWindow {
  const points = Array.from(text);
  const total = points.length;
  const start = clamp(whole(offset, 0), 0, total);
  const size = clamp(whole(maxChars, DEFAULT_WINDOW), 1, LARGEST_WINDOW);
  const end = Math.min(total, start + size);
  const truncated = end < total;
  const window: TextWindow = {
    content: points.slice(start, end).join(''),
    path: '',
    offset: start,
    truncated,
    totalChars: total,
  };
  if (truncated) window.nextOffset = end;
  return window;
}

/** The text the file guard answers for a path that could leave its root. */
export const PATH_GUARD_TEXT = '非法路径（绝对/盘符/父目录段）: ';

/**
 * Refuses, before any host call, a path that would move the sandbox root of
 * a read-only skill folder: its first segment becomes part of that root.
 */
export function assertSkillScopedPath(path: string): void {
  const pieces = path.split('/');
  const first = pieces.find((piece) => piece !== '') ?? '';
  const bad =
    path.includes(':') || first === '.' || first === '..' || pieces.some((piece) => piece === '..');
  if (bad) throw new Error(PATH_GUARD_TEXT + path);
}

// ---- the agent's loose paths ----------------------------------------------

const OPEN_MARKS = '「『《“"`\'';
const CLOSE_MARKS = '」』》”"`\'';
const ALL_MARKS = '「」『』《》“”"`\'';
const QUOTED_MD = new RegExp(`[${OPEN_MARKS}]([^${ALL_MARKS}]*?\\.md)[${CLOSE_MARKS}]`, 'i');
const LEADING_MARKS = /^[\s`"'“”‘’「『《<]+/;
const TRAILING_MARKS = /[\s`"'“”‘’」』》>]+$/;
const EDGE_PUNCT = /^[：:，,。；;]+|[：:，,。；;]+$/g;
const SECTION = /\s*[（(]?§[\s\S]*$/;
const QV_START = /(?:^|[^A-Za-z0-9_\-\u4e00-\u9fa5])QV\//;
const EXPERIENCE_INNER = /(?:^|\/)(_漫剧经验库\/.|_漫剧养料库\/.)/;

/** A loosely named skill path (quotes, section signs, back-slashes) made addressable. */
export function cleanSkillPath(value: unknown): string {
  let t = (value === undefined || value === null ? '' : String(value)).trim().replace(/\\/g, '/');
  const quoted = QUOTED_MD.exec(t);
  if (quoted) t = quoted[1]!;
  t = t.replace(LEADING_MARKS, '').replace(TRAILING_MARKS, '');
  t = t.replace(EDGE_PUNCT, '');
  t = t.replace(SECTION, '');
  t = t.replace(/^\/+/, '').trim();
  const md = /\.md/i.exec(t);
  if (md) t = t.slice(0, md.index + 3);
  const qv = QV_START.exec(t);
  if (qv) t = t.slice(qv.index + qv[0].length - QV_PREFIX.length);
  if (!t.startsWith(QV_PREFIX)) {
    const inner = EXPERIENCE_INNER.exec(t);
    if (inner) t = t.slice(inner.index + inner[0].length - inner[1]!.length);
  }
  return t;
}

export function isExperiencePath(value: unknown): boolean {
  const p = cleanSkillPath(value);
  return EXPERIENCE_FOLDERS.some((folder) => p.startsWith(folder) || p.includes('/' + folder));
}

const QV_REFERENCE_START = /^(?:[0-6]-|_共享内核\/|产线\/)/;

/** The real paths a loosely named skill file may have, most literal first. */
export function skillPathCandidates(value: unknown): string[] {
  const t = cleanSkillPath(value);
  if (!t) return [];
  const raw = [t];
  const inner = t.startsWith(QV_PREFIX) ? t.slice(QV_PREFIX.length) : '';
  if (inner && EXPERIENCE_FOLDERS.some((folder) => inner.startsWith(folder))) raw.push(inner);
  if (t === 'SKILL.md') raw.push(QV_PREFIX + 'SKILL.md');
  else if (t.startsWith('references/')) raw.push(QV_PREFIX + t);
  else if (QV_REFERENCE_START.test(t)) raw.push(QV_PREFIX + 'references/' + t);
  const out: string[] = [];
  for (const candidate of raw) {
    const c = cleanSkillPath(candidate);
    if (c && !out.includes(c)) out.push(c);
  }
  return out;
}

/** The path under which reads of a skill document are recorded. */
export function canonicalSkillPath(value: unknown): string {
  const candidates = skillPathCandidates(value);
  return candidates.length > 0 ? candidates[candidates.length - 1]! : cleanSkillPath(value);
}

export interface SkillReadDetails {
  offset?: unknown;
  length?: unknown;
  truncated?: unknown;
  nextOffset?: unknown;
}

function isCount(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && n >= 0;
}

/**
 * Records a window of a skill document as read; answers true exactly when
 * the document has now been read from its start to its end without a gap.
 */
export function recordSkillReadProgress(
  progress: Map<string, number>,
  path: string,
  details: SkillReadDetails | null | undefined,
): boolean {
  if (!path || !details) return false;
  const { offset: start, length, truncated } = details;
  if (!isCount(start) || !isCount(length) || typeof truncated !== 'boolean') return false;
  const end = truncated ? details.nextOffset : length;
  if (typeof end !== 'number' || !Number.isInteger(end) || end < start || end > length) return false;
  const sofar = progress.get(path) ?? 0;
  if (start > sofar) return false;
  if (end > sofar) progress.set(path, end);
  return !truncated && (progress.get(path) ?? 0) >= length;
}
