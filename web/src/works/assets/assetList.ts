// The pure rules of the asset library: type words and signs, which tabs a
// work shows, search, order, which cards a batch may generate, unique card
// names, and which media keys a work still uses.
import type { IconName } from '@/shell/controls/icons';
import { isObject } from '@/shell/values';
import type { Asset, LinedWork } from '@/records/projectRecord';
import { productTypeOf } from '@/records/projectRecord';
import { assetSortKey, compareAssetKeys, importanceRank } from '../parse/variants';
import { zeroPad } from '@/shell/text/digits';

export type AssetTab = 'all' | 'character' | 'scene' | 'prop' | 'voice';

export const TYPE_WORDS: Readonly<Record<string, string>> = { character: '角色', scene: '场景', prop: '道具', voice: '音色' };
export const TYPE_SIGNS: Readonly<Record<string, string>> = { character: '🧑', scene: '🏞', prop: '📦', voice: '🎙' };
export const typeWord = (type: unknown): string => TYPE_WORDS[String(type)] ?? '资产';
/** Our own drawings of the signs, for places where an emoji font may be missing. */
export const TYPE_ICONS: Readonly<Record<string, IconName>> = { character: 'user', scene: 'scene', prop: 'prop', voice: 'mic' };
export const typeIcon = (type: unknown): IconName => TYPE_ICONS[String(type)] ?? 'sparkles';
export const typeSign = (type: unknown): string => TYPE_SIGNS[String(type)] ?? '◆';
export const UNNAMED_ASSET = '未命名资产';

/** Voice cards exist on the comic-drama and e-commerce lines only. */
export function workHasVoices(work: LinedWork | null | undefined): boolean {
  const line = productTypeOf(work);
  return line === 'palvo' || line === 'ecom';
}

export function tabsOf(work: LinedWork | null | undefined): AssetTab[] {
  return workHasVoices(work) ? ['all', 'character', 'scene', 'prop', 'voice'] : ['all', 'character', 'scene', 'prop'];
}

export const TAB_LABELS: Readonly<Record<AssetTab, string>> = { all: '全部', character: '角色', scene: '场景', prop: '道具', voice: '音色' };

/** Whether a card matches a search: its name, role and image prompt, lower case. */
export function matchesQuery(card: Pick<Asset, 'name' | 'role' | 'imagePrompt'>, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [card.name, card.role, card.imagePrompt].map((v) => String(v ?? '')).join(' ').toLowerCase().includes(q);
}

/** The work's cards of a tab that match the query, leads first, then by the asset order. */
export function filterWorkAssets(cards: readonly Asset[], tab: AssetTab, query: string): Asset[] {
  // Each card's sort keys are read once: comparing hundreds of cards field by field is slow.
  const keyed = cards
    .filter((a) => (tab === 'all' || a.type === tab) && matchesQuery(a, query))
    .map((card) => ({ card, rank: importanceRank(card.importance), key: assetSortKey(card) }));
  keyed.sort((a, b) => a.rank - b.rank || compareAssetKeys(a.key, b.key));
  return keyed.map((k) => k.card);
}

export function countByTab(cards: readonly Asset[]): Record<AssetTab, number> {
  const out: Record<AssetTab, number> = { all: cards.length, character: 0, scene: 0, prop: 0, voice: 0 };
  for (const a of cards) if (a.type in out && a.type !== 'all') out[a.type as AssetTab]++;
  return out;
}

const filled = (v: unknown): boolean =>
  (typeof v === 'string' && v.trim() !== '') || (Array.isArray(v) && v.some((x) => typeof x === 'string' && x.trim() !== ''));

/** A card has a prompt when it is not a voice and its image prompt or a prompt field is not blank. */
export function hasPrompt(card: Asset): boolean {
  if (card.type === 'voice') return false;
  if (filled(card.imagePrompt)) return true;
  return isObject(card.promptProfile) && Object.values(card.promptProfile).some(filled);
}

/** The cards a batch would generate and how many selected cards it drops for lack of a prompt. */
export function batchCandidates(filtered: readonly Asset[], selected: readonly Asset[]): { cards: Asset[]; skipped: number } {
  if (selected.length > 0) {
    const cards = selected.filter(hasPrompt);
    return { cards, skipped: selected.length - cards.length };
  }
  return { cards: filtered.filter((a) => hasPrompt(a) && !a.imageKey), skipped: 0 };
}

/** The name (or "未命名资产"), or when taken "<name> 2", "<name> 3", … */
export function uniqueCardName(cards: readonly Pick<Asset, 'name'>[], wanted: unknown): string {
  const base = (typeof wanted === 'string' ? wanted.trim() : '') || UNNAMED_ASSET;
  const taken = new Set(cards.map((c) => String(c.name ?? '').trim()));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base} ${n}`)) return `${base} ${n}`;
}

/** Every media key a card names (image, history, reference, sounds). */
export function cardMediaKeys(card: Asset): string[] {
  const keys = [card.imageKey, ...(card.imageKeys ?? []), card.refKey, card.audioKey, ...(card.audioKeys ?? [])];
  return [...new Set(keys.filter((k): k is string => typeof k === 'string' && k !== ''))];
}

/**
 * Every text a work holds anywhere (cards, shots, the plan's style
 * reference and product images, fields we do not know): a media key found
 * among them is still in use and must not be deleted.
 */
export function textsInWork(work: unknown): Set<string> {
  const out = new Set<string>();
  const stack: unknown[] = [work];
  while (stack.length > 0) {
    const v = stack.pop();
    if (typeof v === 'string') out.add(v);
    else if (Array.isArray(v)) stack.push(...v);
    else if (isObject(v)) stack.push(...Object.values(v));
  }
  return out;
}

/** The keys among `keys` that nothing in the work uses any more. */
export function unusedKeys(keys: Iterable<string>, work: unknown): string[] {
  const used = textsInWork(work);
  return [...new Set(keys)].filter((k) => !used.has(k));
}

/** "YYYY-MM-DD HH:mm" */
export function formatCreated(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '';
  const d = new Date(ms);
  return `${d.getFullYear()}-${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())} ${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}`;
}
