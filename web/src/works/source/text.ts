// Text positions in Unicode code points (what the source rules count), the
// effective-character count and the cut point inside a stretch of text.

/** A text with code-point positions; strings without surrogate pairs map positions 1:1. */
export class CpText {
  readonly s: string;
  readonly length: number;
  /** Unit offset of each code point (and of the end), only for texts with surrogate pairs. */
  private readonly units: Uint32Array | null;

  constructor(s: string) {
    this.s = s;
    if (!/[\uD800-\uDFFF]/.test(s)) {
      this.units = null;
      this.length = s.length;
      return;
    }
    const units = new Uint32Array(s.length + 1);
    let n = 0;
    for (let i = 0; i < s.length; i++) {
      units[n++] = i;
      const c = s.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
        const d = s.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) i++;
      }
    }
    units[n] = s.length;
    this.units = units.slice(0, n + 1);
    this.length = n;
  }

  unit(cp: number): number {
    return this.units ? this.units[cp]! : cp;
  }

  /** The code-point position of a unit offset (which must start a code point). */
  cp(unit: number): number {
    if (!this.units) return unit;
    let lo = 0;
    let hi = this.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.units[mid]! < unit) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  slice(start: number, end: number): string {
    return this.s.slice(this.unit(start), this.unit(end));
  }
}

export const normalizeNewlines = (t: string): string => t.replace(/\r\n?/g, '\n');

/** Code points of a text. */
export const cpLength = (t: string): number => {
  let n = 0;
  for (const _ of t) n++;
  return n;
};

/** Code points that are not white space. */
export function effectiveChars(t: string): number {
  let n = 0;
  for (const ch of t) if (!/\s/.test(ch)) n++;
  return n;
}

export const cutCp = (t: string, n: number): string => (t.length <= n ? t : Array.from(t).slice(0, n).join(''));

const SENTENCE_END = '。！？!?；;';

/**
 * Where a stretch starting at `start` and wanted to end at `wanted` is cut:
 * the end of the text, else the last place just after a blank line, a line
 * break or a sentence end inside the stretch, else `wanted` itself.
 */
export function cutPoint(t: CpText, start: number, wanted: number): number {
  if (wanted >= t.length) return t.length;
  const su = t.unit(start);
  const wu = t.unit(wanted);
  const para = t.s.lastIndexOf('\n\n', wu - 2);
  if (para >= su && para + 2 > su) return t.cp(para + 2);
  const line = t.s.lastIndexOf('\n', wu - 1);
  if (line >= su && line + 1 > su) return t.cp(line + 1);
  for (let u = wu - 1; u >= su; u--) if (SENTENCE_END.includes(t.s[u]!)) return t.cp(u + 1);
  return wanted;
}
