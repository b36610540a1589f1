// Heading lines of a source text (chapters, volumes, episodes, prologues),
// their numbers (Chinese numerals included) and which of them are accepted
// as chunk and chapter boundaries.

export type HeadingStrength = 'strong' | 'weak';

export interface Heading {
  strength: HeadingStrength;
  /** The unit character of a 第… heading, "chapter" or "special". */
  kind: string;
  number: number | null;
}

const NUMERAL = '零〇一二三四五六七八九十百千万两0-9０-９';
const HEADING = new RegExp(
  String.raw`^(#{1,3}[ \t]*)?(?:第([${NUMERAL}]{1,12})([章节回卷部集话])|(chapter)[ \t]+(\d{1,6})|(序章|序言|楔子|尾声|番外))`,
  'i',
);
const SEPARATORS = ':：、.．·-—－';
const SENTENCE_MARKS = /[。！？…!?]/;
const DIGITS: Record<string, number> = { 零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 };
const UNITS: Record<string, number> = { 十: 10, 百: 100, 千: 1000 };

/** The value of a numeral of digits and Chinese numerals; null when it holds anything else. */
export function parseNumeral(text: string): number | null {
  let total = 0;
  let pending: number | null = null;
  let seen = false;
  for (const ch of text) {
    let d: number | undefined;
    if (ch >= '0' && ch <= '9') d = ch.charCodeAt(0) - 48;
    else if (ch >= '０' && ch <= '９') d = ch.charCodeAt(0) - 0xff10;
    else d = DIGITS[ch];
    if (d !== undefined) {
      pending = (pending ?? 0) * 10 + d;
      seen = true;
      continue;
    }
    const unit = UNITS[ch];
    if (unit !== undefined) {
      total += (pending ?? 1) * unit;
      pending = null;
      seen = true;
      continue;
    }
    if (ch === '万') {
      const sofar = total + (pending ?? 0);
      total = (seen ? sofar : 1) * 10_000;
      pending = null;
      seen = true;
      continue;
    }
    return null;
  }
  return seen ? total + (pending ?? 0) : null;
}

const cps = (t: string): number => Array.from(t).length;

/** How a line reads as a heading, or null when it is none. */
export function classifyHeading(line: string): Heading | null {
  const t = line.trim();
  const m = HEADING.exec(t);
  if (!m) return null;
  const hashed = Boolean(m[1]);
  const ordinal = m[2] !== undefined;
  const kind = ordinal ? m[3]! : m[5] !== undefined ? 'chapter' : 'special';
  const number = ordinal ? parseNumeral(m[2]!) : m[5] !== undefined ? Number(m[5]) : null;
  const rest = t.slice(m[0].length);
  const heading = (strength: HeadingStrength): Heading => ({ strength, kind, number });
  if (hashed || rest.trim() === '') return heading('strong');
  if (SEPARATORS.includes(rest[0]!)) return cps(rest.slice(1)) > 80 ? null : heading('strong');
  const trimmed = rest.trim();
  if (cps(trimmed) > 30 || SENTENCE_MARKS.test(trimmed)) return null;
  if (!/\s/.test(rest[0]!)) return ordinal ? heading('weak') : null;
  return heading('strong');
}

export interface HeadingLine extends Heading {
  /** Index of the line in the text's lines. */
  line: number;
}

/** The accepted headings among candidate lines, in order. */
export function acceptHeadings(candidates: HeadingLine[]): HeadingLine[] {
  const weakKinds = new Set<string>();
  const byKind = new Map<string, HeadingLine[]>();
  for (const c of candidates) {
    if (c.strength === 'weak') weakKinds.add(c.kind);
    byKind.set(c.kind, [...(byKind.get(c.kind) ?? []), c]);
  }
  const usable = new Set<string>();
  for (const kind of weakKinds) {
    const own = byKind.get(kind)!;
    if (own.length < 2 || own.length * 2 <= candidates.length) continue;
    const numbers = own.map((c) => c.number).filter((n): n is number => n !== null);
    let pairs = 0;
    let down = 0;
    for (let i = 1; i < numbers.length; i++) {
      pairs++;
      if (numbers[i]! < numbers[i - 1]!) down++;
    }
    if (pairs > 0 && down / pairs > 0.2) continue;
    usable.add(kind);
  }
  // The number of the next strong heading of the same kind, for each candidate.
  const nextStrong: number[] = new Array<number>(candidates.length);
  const ahead = new Map<string, number>();
  for (let i = candidates.length - 1; i >= 0; i--) {
    const c = candidates[i]!;
    nextStrong[i] = ahead.get(c.kind) ?? Infinity;
    if (c.strength === 'strong' && c.number !== null) ahead.set(c.kind, c.number);
  }
  const accepted: HeadingLine[] = [];
  const lastOf = new Map<string, number>();
  candidates.forEach((c, i) => {
    if (c.strength === 'strong') {
      accepted.push(c);
      if (c.number !== null) lastOf.set(c.kind, c.number);
      return;
    }
    if (!usable.has(c.kind) || c.number === null) return;
    const last = lastOf.get(c.kind) ?? -Infinity;
    if (c.number > last && c.number < nextStrong[i]!) {
      accepted.push(c);
      lastOf.set(c.kind, c.number);
    }
  });
  return accepted;
}

/** Line starts (code points) of the accepted heading lines of a text. */
export function headingLines(lines: string[]): HeadingLine[] {
  const candidates: HeadingLine[] = [];
  lines.forEach((l, line) => {
    if (l.length > 300 && l.trim().length > 300) return;
    const h = classifyHeading(l);
    if (h) candidates.push({ ...h, line });
  });
  return acceptHeadings(candidates);
}
