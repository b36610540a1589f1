// Fuzzy search over the session index: every session's title, kind label and
// search text are scored against the query, and the best sessions come first
// with a snippet around the first place the query (or one of its terms) occurs.

import type { SearchableSession } from '@/agent/sessions/sessionIndexAccess';

export interface SessionHit<T extends SearchableSession = SearchableSession> {
  session: T;
  score: number;
  kindLabel: string;
  snippet: string;
}

export const SEARCH_LIMIT = 60;
export const SEARCH_HINT = '输入关键词，模糊检索全部历史对话，结果按相似度排序。';
export const noHitsText = (query: string): string => `没有匹配「${query}」的对话。`;
export const hitsFooterText = (count: number): string => `${count} 条结果 · ↑↓ 选择 · Enter 打开 `;

const WHOLE_QUERY = 120;
const TERM_FOUND = 24;
const TERM_SHARE = 8;
const SNIPPET_BEFORE = 30;
const SNIPPET_AFTER = 50;

export const kindLabel = (kind: string): string => (kind === 'agent' ? '智创' : '对话');

export interface ParsedQuery {
  query: string;
  terms: string[];
}

export function parseQuery(raw: string): ParsedQuery {
  const query = String(raw ?? '').trim().toLowerCase();
  return { query, terms: query ? query.split(/\s+/) : [] };
}

/** A query with each term's characters (code points), worked out once per search. */
interface ScoringQuery extends ParsedQuery {
  points: string[][];
}

function scoringQuery(q: ParsedQuery): ScoringQuery {
  return { ...q, points: q.terms.map((t) => [...t]) };
}

/**
 * A text prepared for scoring: lower-cased once, with the set of its
 * characters made on first need (the share of a term it does not hold).
 */
interface ScoringText {
  text: string;
  chars: Set<string> | null;
}

const isLoneSurrogate = (c: string): boolean => c.length === 1 && c.charCodeAt(0) >= 0xd800 && c.charCodeAt(0) <= 0xdfff;

/** Whether `text` holds the character `c` (a lone surrogate half is looked for inside pairs too). */
function holds(t: ScoringText, c: string): boolean {
  if (isLoneSurrogate(c)) return t.text.includes(c);
  t.chars ??= new Set(t.text);
  return t.chars.has(c);
}

// Which terms the text holds, reused between texts (scoring never nests).
const held: boolean[] = [];

function scorePrepared(t: ScoringText, q: ScoringQuery): number {
  const text = t.text;
  if (!q.query || !text) return 0;
  const n = q.terms.length;
  let all = true;
  for (let k = 0; k < n; k++) all = (held[k] = text.includes(q.terms[k]!)) && all;
  // The whole query holds every term: a text missing one cannot hold it.
  let score = all && (n === 1 || text.includes(q.query)) ? WHOLE_QUERY : 0;
  for (let k = 0; k < n; k++) {
    if (held[k]) {
      score += TERM_FOUND;
      continue;
    }
    const points = q.points[k]!;
    let found = 0;
    for (const c of points) if (holds(t, c)) found++;
    score += (TERM_SHARE * found) / points.length;
  }
  return score;
}

/** One text's score: the whole query, then each term found or the share of its characters the text holds. */
export function textScore(text: string, q: ParsedQuery): number {
  return scorePrepared({ text, chars: null }, scoringQuery(q));
}

/** A session's lower-cased texts, kept while its title and search text stay the same. */
interface PreparedSession {
  title: string;
  search: string;
  lowTitle: ScoringText;
  lowSearch: ScoringText;
  /** Title and search text on one line, and lower-cased (made for the first snippet). */
  line: string | null;
  lowLine: string;
}
const prepared = new WeakMap<object, PreparedSession>();

function prepare(s: SearchableSession): PreparedSession {
  const title = String(s.title ?? '');
  const search = String(s.search ?? '');
  let p = prepared.get(s);
  if (p && p.title === title && p.search === search) return p;
  p = { title, search, lowTitle: { text: title.toLowerCase(), chars: null }, lowSearch: { text: search.toLowerCase(), chars: null }, line: null, lowLine: '' };
  prepared.set(s, p);
  return p;
}

function scoreSession(s: SearchableSession, q: ScoringQuery, kindScores: Map<string, number>): number {
  const p = prepare(s);
  const label = kindLabel(s.kind);
  let kind = kindScores.get(label);
  if (kind === undefined) kindScores.set(label, (kind = scorePrepared({ text: label, chars: null }, q)));
  return 3 * scorePrepared(p.lowTitle, q) + 2 * kind + scorePrepared(p.lowSearch, q);
}

/** Title and search text on one line, cut around the first occurrence of the query or a term. */
export function searchSnippet(s: SearchableSession, q: ParsedQuery): string {
  const p = prepare(s);
  if (p.line === null) {
    p.line = `${s.title ?? ''} ${s.search ?? ''}`.replace(/\s*[\r\n]+\s*/g, ' ').trim();
    p.lowLine = p.line.toLowerCase();
  }
  const text = p.line;
  const lower = p.lowLine;
  let at = q.query ? lower.indexOf(q.query) : -1;
  let length = q.query.length;
  if (at < 0) {
    for (const term of q.terms) {
      const i = lower.indexOf(term);
      if (i >= 0) {
        at = i;
        length = term.length;
        break;
      }
    }
  }
  if (at < 0) {
    at = 0;
    length = 0;
  }
  const start = Math.max(0, at - SNIPPET_BEFORE);
  const end = Math.min(text.length, at + length + SNIPPET_AFTER);
  return (start > 0 ? '…' : '') + text.slice(start, end) + (end < text.length ? '…' : '');
}

/** The sessions that score above 0, best first (index order among equals), at most `limit`. */
export function searchSessions<T extends SearchableSession>(sessions: readonly T[], raw: string, limit = SEARCH_LIMIT): SessionHit<T>[] {
  const parsed = parseQuery(raw);
  if (!parsed.query) return [];
  const q = scoringQuery(parsed);
  const kindScores = new Map<string, number>();
  const scored: Array<{ session: T; score: number; order: number }> = [];
  for (let order = 0; order < sessions.length; order++) {
    const session = sessions[order]!;
    const score = scoreSession(session, q, kindScores);
    if (score > 0) scored.push({ session, score, order });
  }
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, limit).map(({ session, score }) => ({
    session,
    score,
    kindLabel: kindLabel(session.kind),
    snippet: searchSnippet(session, parsed),
  }));
}
