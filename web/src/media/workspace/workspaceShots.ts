// The workspace's rules on the shot list: the unit word, the unfinished
// filter, reordering an episode by drag, adding a shot and the media
// versions shown in the history strip.
import { type ProjectRecord, type Shot, emptyShot, isComicRecord, renumberShots, shotsOfEpisode } from '@/records/projectRecord';

/** "页" for comics, else "镜". */
export function unitWordOf(work: ProjectRecord | null | undefined): '页' | '镜' {
  return isComicRecord(work) ? '页' : '镜';
}

/** The shots shown for an episode (shots without an episode belong to the first). */
export function episodeShotsOf(work: ProjectRecord, episodeId?: string): Shot[] {
  return shotsOfEpisode(work.shots ?? [], work.episodes, episodeId || work.currentEpisodeId);
}

/** Unfinished: comics without a grid image, other lines without a video. */
export function isUnfinished(work: ProjectRecord, shot: Shot): boolean {
  return isComicRecord(work) ? !shot.gridKey : !(shot.videoKey || shot.videoUrl);
}

/**
 * Moves `movedId` before (or after) `targetId` within the episode's shots,
 * then renumbers the whole work. Returns false when nothing moved.
 */
export function moveShot(work: ProjectRecord, episodeId: string | undefined, movedId: string, targetId: string, after: boolean): boolean {
  const list = episodeShotsOf(work, episodeId);
  const from = list.findIndex((s) => s.id === movedId);
  if (from < 0 || movedId === targetId || !list.some((s) => s.id === targetId)) return false;
  const order = list.filter((s) => s.id !== movedId);
  const at = order.findIndex((s) => s.id === targetId) + (after ? 1 : 0);
  order.splice(at, 0, list[from]!);
  if (order.every((s, i) => s === list[i])) return false;
  order.forEach((s, i) => {
    s.epIndex = i + 1;
  });
  renumberShots(work);
  return true;
}

/** Appends a new shot to the episode (or inserts it after `afterId`) and renumbers; returns it. */
export function addShot(work: ProjectRecord, episodeId: string | undefined, afterId?: string): Shot {
  const list = episodeShotsOf(work, episodeId);
  const shot = emptyShot(0, 'user');
  const epId = episodeId || work.currentEpisodeId || work.episodes?.[0]?.id;
  if (epId) shot.episodeId = epId;
  const i = afterId ? list.findIndex((s) => s.id === afterId) : -1;
  if (i >= 0) {
    // Make room after the chosen card, then slot the new one in.
    list.forEach((s, j) => {
      s.epIndex = j + 1 + (j > i ? 1 : 0);
    });
    shot.epIndex = i + 2;
  } else {
    shot.epIndex = list.reduce((m, s) => Math.max(m, Number(s.epIndex ?? s.index) || 0), 0) + 1;
  }
  work.shots.push(shot);
  renumberShots(work);
  return shot;
}

export interface MediaVersion {
  key: string;
  url: string;
  label: string;
  selected: boolean;
}

/** The shot's image versions "P1", "P2"… (the distinct `gridKeys` and `gridKey`), the current one marked. */
export function imageVersionsOf(shot: Shot): MediaVersion[] {
  const keys = [...new Set([...(shot.gridKeys ?? []), shot.gridKey].filter((k): k is string => !!k))];
  return keys.map((key, i) => ({ key, url: '', label: `P${i + 1}`, selected: key === shot.gridKey }));
}

/** The shot's video versions "V1", "V2"… from `videoHist` (else the current video alone). */
export function videoVersionsOf(shot: Shot): MediaVersion[] {
  const hist = (shot.videoHist ?? []).filter((h) => h.key || h.url);
  const list = hist.length > 0 ? hist : shot.videoKey || shot.videoUrl ? [{ key: shot.videoKey, url: shot.videoUrl }] : [];
  return list.map((h, i) => ({
    key: h.key ?? '',
    url: h.url ?? '',
    label: `V${i + 1}`,
    selected: h.key ? h.key === shot.videoKey : !!h.url && h.url === shot.videoUrl,
  }));
}
