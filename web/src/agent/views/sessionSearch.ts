// Fuzzy search over the session index: every session's title, kind label and
// search text are scored against the query, and the best sessions come first
// with a snippet around the first place the query (or one of its terms) occurs.

/** The part of a session index entry the search reads. */
export interface SearchableSession {
  id: string;
  kind: string;
  title: string;
  search: string;
}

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

/** One text's score: the whole query, then each term found or the share of its characters the text holds. */
export function textScore(text: string, q: ParsedQuery): number {
  if (!q.query || !text) return 0;
  let score = text.includes(q.query) ? WHOLE_QUERY : 0;
  for (const term of q.terms) {
    if (text.includes(term)) {
      score += TERM_FOUND;
      continue;
    }
    // Terms are short: a search per character beats building a set of the whole text.
    const points = [...term];
    let found = 0;
    for (const c of points) if (text.includes(c)) found++;
    score += (TERM_SHARE * found) / points.length;
  }
  return score;
}

export function sessionScore(s: SearchableSession, q: ParsedQuery): number {
  return (
    3 * textScore(String(s.title ?? '').toLowerCase(), q) +
    2 * textScore(kindLabel(s.kind), q) +
    textScore(String(s.search ?? '').toLowerCase(), q)
  );
}

/** Title and search text on one line, cut around the first occurrence of the query or a term. */
export function searchSnippet(s: SearchableSession, q: ParsedQuery): string {
  const text = `${s.title ?? ''} ${s.search ?? ''}`.replace(/\s*[\r\n]+\s*/g, ' ').trim();
  const lower = text.toLowerCase();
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
  const q = parseQuery(raw);
  if (!q.query) return [];
  const scored: Array<{ session: T; score: number; order: number }> = [];
  sessions.forEach((session, order) => {
    const score = sessionScore(session, q);
    if (score > 0) scored.push({ session, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, limit).map(({ session, score }) => ({
    session,
    score,
    kindLabel: kindLabel(session.kind),
    snippet: searchSnippet(session, q),
  }));
}
