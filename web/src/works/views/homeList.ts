// The pure rules of the works list and the episode hub: which works show,
// their order, the time stamps, the episode rows and the names the dialogs
// accept.
import { type LineKey, lineOf } from '@/shell/productLines';
import { type Episode, type ProjectIndexEntry, type Shot, hasNameSeparator, isAutoDraftMeta, NAME_SEPARATOR_TEXT } from '../projectRecord';

export const WORK_NAME_MAX = 40;

/** The works of one line that the home view shows: no drafts, pinned first, newest first. */
export function visibleWorks(list: readonly ProjectIndexEntry[], line: LineKey): ProjectIndexEntry[] {
  // The sort keys are read once per work (the list may hold thousands of reactive entries).
  const keyed = list
    .filter((e) => !isAutoDraftMeta(e) && lineOf(e.productType) === line)
    .map((e) => ({ e, pinned: Number(!!e.pinned), updated: Number(e.updatedAt) || 0 }));
  keyed.sort((a, b) => b.pinned - a.pinned || b.updated - a.updated);
  return keyed.map((k) => k.e);
}

const two = (n: number): string => String(n).padStart(2, '0');

/** "MM-DD HH:mm" of a time (the current time when missing). */
export function formatStamp(ms: unknown, now: () => number = Date.now): string {
  const value = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : now();
  const d = new Date(value);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Why a typed work name cannot be confirmed, or "" when it can. Blank names just disable the button. */
export function workNameProblem(text: string): string {
  if (hasNameSeparator(text)) return NAME_SEPARATOR_TEXT;
  if (Array.from(text).length > WORK_NAME_MAX) return `最多 ${WORK_NAME_MAX} 个字`;
  return '';
}

export const EPISODE_STATUS_LABELS: Readonly<Record<string, string>> = {
  empty: '空',
  script: '有剧本',
  storyboard: '有分镜',
  media: '已出片',
  done: '完成',
};

export function episodeUnits(line: LineKey): { unit: string; shotUnit: string } {
  return line === 'comic' ? { unit: '话', shotUnit: '页' } : { unit: '集', shotUnit: '镜' };
}

export interface EpisodeRow {
  episode: Episode;
  shots: number;
  status: string;
}

/** Episodes by index with their shot counts; shots without an episode count for episode 1. */
export function episodeRows(episodes: readonly Episode[] | undefined, shots: readonly Pick<Shot, 'episodeId'>[]): EpisodeRow[] {
  const counts = new Map<string, number>();
  let unassigned = 0;
  for (const s of shots) {
    if (s.episodeId) counts.set(s.episodeId, (counts.get(s.episodeId) ?? 0) + 1);
    else unassigned++;
  }
  return [...(episodes ?? [])]
    .sort((a, b) => a.index - b.index)
    .map((episode) => ({
      episode,
      shots: (counts.get(episode.id) ?? 0) + (episode.index === 1 ? unassigned : 0),
      status: EPISODE_STATUS_LABELS[episode.status] ?? episode.status ?? '',
    }));
}

export const EPISODE_VIEW_KEY = 'pv_episode_view';
