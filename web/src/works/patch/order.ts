// Shot order helpers. Three ways to number shots, each for its own caller:
// `renumberShots` (the record module) sorts by episode and number, then
// numbers everything; `reindexShots` keeps the list order as it stands;
// `renumberEpisodeShots` closes gaps inside one episode only.
import type { ProjectRecord } from '@/records/projectRecord';

/** `index` = list position + 1, `epIndex` = running count per episode; no sorting. */
export function reindexShots(record: ProjectRecord): void {
  const counts = new Map<string, number>();
  record.shots.forEach((s, i) => {
    s.index = i + 1;
    const group = s.episodeId ?? '';
    const n = (counts.get(group) ?? 0) + 1;
    counts.set(group, n);
    s.epIndex = n;
  });
}

/** A copy with `movedId` placed before or after `targetId`; an unchanged copy when either is missing or both are the same. */
export function moveInList(ids: string[], movedId: string, targetId: string, before: boolean): string[] {
  if (movedId === targetId || !ids.includes(movedId) || !ids.includes(targetId)) return [...ids];
  const rest = ids.filter((id) => id !== movedId);
  const at = rest.indexOf(targetId) + (before ? 0 : 1);
  rest.splice(at, 0, movedId);
  return rest;
}

/** `epIndex` = 1..k within one episode, in its current `epIndex` order; other episodes untouched. */
export function renumberEpisodeShots(record: ProjectRecord, episodeId: string): void {
  const first = record.episodes?.[0]?.id ?? '';
  const own = record.shots
    .map((s, i) => ({ s, i }))
    .filter(({ s }) => (s.episodeId || first) === episodeId)
    .sort((a, b) => (Number(a.s.epIndex) || 0) - (Number(b.s.epIndex) || 0) || a.i - b.i);
  own.forEach(({ s }, k) => {
    s.epIndex = k + 1;
  });
}

