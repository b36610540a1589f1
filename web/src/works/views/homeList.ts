// The pure rules of the works list and the episode hub: which works show,
// their order, the time stamps, the episode rows and the names the dialogs
// accept.
import { type LineKey, lineOf } from '@/shell/productLines';
import { type Episode, type ProjectIndexEntry, type Shot, hasNameSeparator, isAutoDraftMeta, NAME_SEPARATOR_TEXT } from '@/records/projectRecord';
import { zeroPad } from '@/shell/text/digits';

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


/** "MM-DD HH:mm" of a time (the current time when missing). */
export function formatStamp(ms: unknown, now: () => number = Date.now): string {
  const value = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : now();
  const d = new Date(value);
  return `${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())} ${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}`;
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
  /** The status shown: the stored one raised to what the episode's shots hold. */
  statusKey: string;
  status: string;
}

type RowShot = Partial<Pick<Shot, 'episodeId' | 'videoKey' | 'videoUrl' | 'gridKey'>>;

const filled = (v: unknown): boolean => typeof v === 'string' && v.trim() !== '';

/**
 * What an episode has reached, as the hub's labels mean it: a stored "done"
 * stays; without shots the stored status (empty or script) stands; with
 * shots it is "media" once every shot has its output (a video, for comics
 * the page image), else "storyboard". Stored records only ever say "empty"
 * or "storyboard", so imports and generation need not keep it in step.
 */
export function episodeStatus(stored: string | undefined, shots: readonly RowShot[], comic: boolean): string {
  if (stored === 'done') return 'done';
  if (!shots.length) return stored || 'empty';
  const made = (s: RowShot): boolean => (comic ? filled(s.gridKey) : filled(s.videoKey) || filled(s.videoUrl));
  return shots.every(made) ? 'media' : 'storyboard';
}

/** Episodes by index with their shot counts and statuses; shots without an episode count for episode 1. */
export function episodeRows(episodes: readonly Episode[] | undefined, shots: readonly RowShot[], comic = false): EpisodeRow[] {
  const byEpisode = new Map<string, RowShot[]>();
  const unassigned: RowShot[] = [];
  for (const s of shots) {
    if (!s.episodeId) unassigned.push(s);
    else {
      const list = byEpisode.get(s.episodeId);
      if (list) list.push(s);
      else byEpisode.set(s.episodeId, [s]);
    }
  }
  return [...(episodes ?? [])]
    .sort((a, b) => a.index - b.index)
    .map((episode) => {
      const own = byEpisode.get(episode.id) ?? [];
      const mine = episode.index === 1 && unassigned.length ? [...own, ...unassigned] : own;
      const statusKey = episodeStatus(episode.status, mine, comic);
      return { episode, shots: mine.length, statusKey, status: EPISODE_STATUS_LABELS[statusKey] ?? statusKey };
    });
}

export const EPISODE_VIEW_KEY = 'pv_episode_view';
