// Small text tools shared by the recognisers: separators, rule lines,
// labelled fields, the character rules and a position index for finding the
// end of a block without rescanning the text.
import type { Shot } from '@/records/projectRecord';

/** Middle dot, bullet, katakana middle dot, hyphen or full-width hyphen. */
export const SEP = '[·•・\\-－]';
export const COLON = '[：:]';

const RULE_LINE = /^[ \t]*[━─-]{3,}[ \t]*$/u;
const WIDE_RULE_LINE = /^[ \t]*[-—━─═]{3,}[ \t]*$/u;

/** Drops rule lines (three or more of ━, ─, -). */
const ANY_RULE = /[-—━─═]{3}/u;

export function withoutRuleLines(text: string, wide = false): string {
  if (!ANY_RULE.test(text)) return text;
  const rule = wide ? WIDE_RULE_LINE : RULE_LINE;
  return text
    .split('\n')
    .filter((l) => !rule.test(l))
    .join('\n');
}

/** The sorted start positions of every match of a global pattern. */
export function positionsOf(text: string, pattern: RegExp): number[] {
  const out: number[] = [];
  for (const m of text.matchAll(pattern)) out.push(m.index);
  return out;
}

/** The first position in sorted `list` at or after `from`; `fallback` when none. */
export function nextPosition(list: number[], from: number, fallback: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]! < from) lo = mid + 1;
    else hi = mid;
  }
  return lo < list.length ? list[lo]! : fallback;
}

/** The index in sorted `list` of the first position after `from`; -1 when none. */
export function nextIndexAfter(list: number[], from: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]! <= from) lo = mid + 1;
    else hi = mid;
  }
  return lo < list.length ? lo : -1;
}

export const escapeRe = (s: string): string => s.replace(/[.*+?^${}()|[\]\\]/gu, '\\$&');

const labelled = new Map<string, RegExp>();

/** "^label：(rest)" for any of the labels, compiled once per label list. */
export function labelLineRe(labels: string[], multiline: boolean): RegExp {
  const key = (multiline ? 'm' : '') + labels.join('\u0001');
  let re = labelled.get(key);
  if (!re) {
    re = new RegExp(`^[ \\t]*(?:${labels.map(escapeRe).join('|')})[ \\t]*${COLON}[ \\t]*(.*)$`, multiline ? 'mu' : 'u');
    labelled.set(key, re);
  }
  return re;
}

/** The rest of the first line that starts with one of the labels and a colon. */
export function lineField(text: string, labels: string[]): string {
  const m = labelLineRe(labels, true).exec(text);
  return m ? m[1]!.trim() : '';
}

/** Counts code points, as users count characters. */
export const charCount = (s: string): number => Array.from(s).length;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export function textOf(shot: Shot, key: string): string {
  return str(shot[key]);
}

export function isBlank(v: unknown): boolean {
  if (Array.isArray(v)) return v.length === 0;
  return str(v).trim() === '';
}

/** Sets a text field only while it is empty. */
export function fillEmpty(shot: Shot, key: string, value: unknown): void {
  if (isBlank(value)) return;
  if (isBlank(shot[key])) shot[key] = value;
}

/** "6秒" from "6s", "6 秒" or "6秒"; "" when no duration is written. */
export function durationIn(text: string): string {
  // Starts only at the head of a digit run, so a long run is not rescanned from every digit.
  const m = /(?<![\d.])(\d+(?:\.\d+)?)[ \t]*(?:秒|s(?![a-z]))/iu.exec(text);
  return m ? `${m[1]}秒` : '';
}

/** A numbered list split at "；", ";" and line breaks, leading "1." marks removed. */
export function splitBeats(text: string): string[] {
  return text
    .split(/[；;\n]/u)
    .map((s) => s.replace(/^\s*\d+\s*[.、）)]\s*/u, '').trim())
    .filter((s) => s);
}

const CHARACTER_LABELS = ['实际出场人物', '出场角色', '画面主体', '唯一主体', '出场人物', '出场'];
const CHARACTER_RES = CHARACTER_LABELS.map((label) => new RegExp(`${label}[ \\t]*${COLON}([^\\n|｜]*)`, 'u'));
const PRESENCE_PHRASES = /双人同框|多人同框|单人入镜|双人|全程闭口无口型|全程闭口|无口型|无台词/gu;

/** The characters a block names (first matching label wins); [] when none. */
export function charactersOf(text: string): string[] {
  for (const re of CHARACTER_RES) {
    const m = re.exec(text);
    if (!m) continue;
    const names: string[] = [];
    for (const part of m[1]!.replace(PRESENCE_PHRASES, '').split(/[、,，/＋+&]/u)) {
      const name = part
        .replace(/[@＠]/gu, '')
        .replace(/（[^）]*）|\([^)]*\)/gu, '')
        .replace(/[「」『』"'“”‘’：:]/gu, '')
        .trim();
      const n = charCount(name);
      if (n < 1 || n > 12 || name === '无' || name === '空' || name.toLowerCase() === 'na') continue;
      if (!names.includes(name)) names.push(name);
      if (names.length === 8) break;
    }
    return names;
  }
  return [];
}

const ROLE_CUT = /已垫图|已经垫|已垫|只写|仅写|不写|不画/u;
const ROLE_DROP = /^(?:已垫|已经垫|已垫图|只写|仅写|不写|不画|参考图|锁脸|动作表情)/u;

/** The fallback: the "实际出场人物：" line, else the "角色：" line, at most 6 names. */
export function charactersByRoleLine(text: string): string[] {
  const split = (line: string): string[] => line.split(/[、,，/\s]+/u).map((s) => s.trim());
  const actual = /实际出场人物[ \t]*[：:]([^\n]*)/u.exec(text);
  if (actual) {
    const names = split(actual[1]!).filter(
      (n) => n && charCount(n) <= 12 && !n.includes('（') && n !== '无' && n.toLowerCase() !== 'os',
    );
    return [...new Set(names)].slice(0, 6);
  }
  const role = /^[ \t]*角色[ \t]*[：:]([^\n]*)/mu.exec(text);
  if (!role) return [];
  let line = role[1]!;
  const cut = ROLE_CUT.exec(line);
  if (cut) line = line.slice(0, cut.index);
  const names = split(line).filter(
    (n) => n && charCount(n) <= 12 && !n.includes('（') && n !== '无' && n.toLowerCase() !== 'os' && !ROLE_DROP.test(n),
  );
  return [...new Set(names)].slice(0, 6);
}
