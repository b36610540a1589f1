// Finding the "@query" before the caret and ranking the cards offered for it.
// Mentions themselves are read by the one tokenizer in media/compose.
import { canStartMention, endsMentionName, isAtSign } from '@/media/compose/mentionSyntax';
import { matchAnchors } from '@/media/compose';
import type { Asset } from '@/records/projectRecord';

export const TYPE_ORDER: readonly string[] = ['character', 'scene', 'prop', 'voice'];

export interface MentionQuery {
  /** Index of the at sign. */
  at: number;
  /** The text between the at sign and the caret. */
  query: string;
}

/**
 * The mention being typed at `caret`: walking back, the first at sign that
 * may start a mention. A blank or punctuation met first, or an at sign inside
 * a word, gives none.
 */
export function mentionQueryAt(text: string, caret: number): MentionQuery | null {
  const end = Math.max(0, Math.min(caret, text.length));
  for (let i = end - 1; i >= 0; i--) {
    const ch = text[i];
    if (isAtSign(ch)) {
      return canStartMention(i > 0 ? text[i - 1] : undefined) ? { at: i, query: text.slice(i + 1, end) } : null;
    }
    if (endsMentionName(ch)) return null;
  }
  return null;
}

/** How well `query` matches `name` (lower case); null when it does not. */
export function mentionScore(name: string, query: string): number | null {
  const n = name.toLowerCase();
  const q = query.toLowerCase();
  if (!q) return 0;
  if (n === q) return 1000;
  const diff = n.length - q.length;
  if (n.startsWith(q)) return 800 - Math.min(200, diff);
  const pos = n.indexOf(q);
  if (pos >= 0) return 600 - Math.min(100, pos + diff);
  // The query's characters in order, with gaps between them.
  let at = -1;
  let gap = 0;
  for (const ch of q) {
    const next = n.indexOf(ch, at + 1);
    if (next < 0) return null;
    if (at >= 0) gap += next - at - 1;
    at = next;
  }
  return 200 - Math.min(150, gap);
}

export interface MentionCandidate {
  asset: Asset;
  score: number;
  /** The alias that matched better than the name. */
  alias?: string;
}

export function aliasesOf(asset: Asset): string[] {
  return Array.isArray(asset.aliases) ? (asset.aliases as unknown[]).map((a) => String(a ?? '').trim()).filter((a) => a) : [];
}

/** A card's best score: its name's, or an alias's 30 points lower. */
export function candidateOf(asset: Asset, query: string): MentionCandidate | null {
  let best: MentionCandidate | null = null;
  const own = mentionScore(asset.name.trim(), query);
  if (own !== null) best = { asset, score: own };
  for (const alias of aliasesOf(asset)) {
    const s = mentionScore(alias, query);
    if (s === null) continue;
    if (!best || s - 30 > best.score) best = { asset, score: s - 30, alias };
  }
  return best;
}

function typeRank(type: unknown): number {
  const i = TYPE_ORDER.indexOf(String(type));
  return i < 0 ? TYPE_ORDER.length : i;
}

/** With a query: matching cards by score, shorter name, list order. Without: all by type, then list order. */
export function rankMentionCandidates(cards: readonly Asset[], query: string): MentionCandidate[] {
  const q = query.trim();
  if (!q) {
    return cards
      .map((asset, i) => ({ row: { asset, score: 0 } as MentionCandidate, i }))
      .sort((a, b) => typeRank(a.row.asset.type) - typeRank(b.row.asset.type) || a.i - b.i)
      .map((x) => x.row);
  }
  const rows: Array<{ row: MentionCandidate; i: number }> = [];
  cards.forEach((asset, i) => {
    const row = candidateOf(asset, q);
    if (row) rows.push({ row, i });
  });
  return rows
    .sort((a, b) => b.row.score - a.row.score || a.row.asset.name.trim().length - b.row.asset.name.trim().length || a.i - b.i)
    .map((x) => x.row);
}

/** The card named exactly `query`, unless a longer name also begins with it. */
export function exactMentionMatch(cards: readonly Asset[], query: string): Asset | null {
  const q = query.trim();
  if (!q) return null;
  const hit = cards.find((c) => c.name.trim() === q);
  if (!hit) return null;
  if (cards.some((c) => c !== hit && c.name.trim().length > q.length && c.name.trim().startsWith(q))) return null;
  return hit;
}

/**
 * The cards `text` mentions, in text order, as `matchAnchors` finds them; only
 * cards whose name follows some "@" are handed to it (it scans the whole text
 * once per card, which a long prompt over thousands of cards feels).
 */
export function referencedCards(text: string, cards: readonly Asset[]): Asset[] {
  const starts: number[] = [];
  for (let i = 0; i < text.length; i++) if (isAtSign(text[i])) starts.push(i + 1);
  if (!starts.length) return [];
  const nameOf = (c: Asset): string => (typeof c.name === 'string' ? c.name.trim() : '');
  const longest = longestName(cards);
  const followsAt = new Set<string>();
  for (const s of starts) for (let end = s + 1; end <= Math.min(text.length, s + longest); end++) followsAt.add(text.slice(s, end));
  const near = cards.filter((c) => followsAt.has(nameOf(c)));
  return matchAnchors(text, near).map((m) => m.asset as Asset);
}

/** The length of the longest card name, the farthest a mention can reach past its "@". */
export function longestName(cards: readonly Asset[]): number {
  let longest = 0;
  for (const c of cards) if (typeof c.name === 'string') longest = Math.max(longest, c.name.trim().length);
  return longest;
}

/**
 * All of `text` that decides which cards it references: every "@" with the
 * character before it, its distance from the "@" before when a name could
 * span it, and the text after it as far as the longest name reaches. Typing
 * elsewhere leaves the key as it was.
 */
export function mentionsKey(text: string, longest: number): string {
  const parts: string[] = [];
  let prev = -Infinity;
  for (let i = 0; i < text.length; i++) {
    if (!isAtSign(text[i])) continue;
    const gap = i - prev > longest + 1 ? '' : String(i - prev);
    parts.push(`${gap}\u0001${i > 0 ? text[i - 1] : ''}${text.slice(i, i + 1 + longest)}`);
    prev = i;
  }
  return parts.join('\u0002');
}
