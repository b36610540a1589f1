// Writing parsed sections into a work: target episodes (the current one,
// or one per sheet named "第<n>集"), the overwrite count shown before the
// import, the shot patches, and the save that undoes everything on failure.
import { toRaw } from 'vue';
import { shortId } from '@/shell/util';
import { episodeTitle, isComicRecord, shotNumberOf, type Episode, type ProjectRecord } from '@/records/projectRecord';
import { upsertShots, type ShotPatch } from '../patch/shotPatch';
import { splitList, type ImportSection } from './parseText';
import { errorText } from '@/host';

interface Target {
  section: ImportSection;
  /** An existing episode, or the episode to create. */
  episode: Episode | null;
  create?: { index: number; title: string };
}

const sortedEpisodes = (work: ProjectRecord): Episode[] => [...(work.episodes ?? [])].sort((a, b) => a.index - b.index);

/** The episode number a sheet name carries ("第3集", "第 3 话", "3", "3."), else 0. */
export function episodeNumberOfName(name: string): number {
  const t = String(name ?? '').trim();
  const m = /^第\s*(\d+)\s*[集话]$/.exec(t) ?? /^(\d+)\s*[.、_-]?$/.exec(t);
  return m ? Number(m[1]) : 0;
}

function resolveTargets(work: ProjectRecord, episodeId: string | null | undefined, sections: ImportSection[]): Target[] {
  const episodes = sortedEpisodes(work);
  const withShots = sections.filter((s) => s.shots.length);
  if (withShots.length === 1) {
    const episode = episodes.find((e) => e.id === episodeId) ?? episodes[0] ?? null;
    return [{ section: withShots[0]!, episode }];
  }
  const taken = new Set(episodes.map((e) => e.index));
  return withShots.map((section) => {
    const n = episodeNumberOfName(section.name);
    const byIndex = n > 0 ? episodes.find((e) => e.index === n) : undefined;
    const byTitle = episodes.find((e) => e.title.trim() === section.name.trim());
    const episode = byIndex ?? byTitle ?? null;
    if (episode) return { section, episode };
    const index = n > 0 && !taken.has(n) ? n : Math.max(0, ...taken) + 1;
    taken.add(index);
    return { section, episode: null, create: { index, title: section.name.trim() || `第${index}集` } };
  });
}

/** How many parsed shots will replace shots that already exist. */
export function countOverwrittenShots(work: ProjectRecord, episodeId: string | null | undefined, sections: ImportSection[]): number {
  const first = sortedEpisodes(work)[0]?.id ?? '';
  let count = 0;
  for (const t of resolveTargets(work, episodeId, sections)) {
    if (!t.episode) continue;
    const id = t.episode.id;
    const numbers = new Set(work.shots.filter((s) => (s.episodeId || first) === id).map((s) => shotNumberOf(s)));
    count += t.section.shots.filter((s) => numbers.has(s.epIndex)).length;
  }
  return count;
}

export interface ImportCounts {
  total: number;
  added: number;
  updated: number;
  firstEpisodeId: string;
}

/** Writes the sections into the work (in memory); the caller saves. */
export function importStoryboardSections(work: ProjectRecord, episodeId: string | null | undefined, sections: ImportSection[]): ImportCounts {
  const result: ImportCounts = { total: 0, added: 0, updated: 0, firstEpisodeId: '' };
  for (const target of resolveTargets(work, episodeId, sections)) {
    let episode = target.episode;
    if (!episode) {
      const create = target.create ?? { index: 1, title: episodeTitle(1, isComicRecord(work)) };
      episode = { id: shortId(), index: create.index, title: create.title, status: 'empty', updatedAt: Date.now() };
      (work.episodes ??= []).push(episode);
      if (!work.currentEpisodeId) work.currentEpisodeId = episode.id;
    }
    const patches: ShotPatch[] = target.section.shots.map((shot) => {
      const patch: ShotPatch = { epIndex: shot.epIndex };
      for (const [k, v] of Object.entries(shot.fields)) {
        patch[k] = k === 'characters' || k === 'sceneProps' ? splitList(v as string) : v;
      }
      return patch;
    });
    const before = new Set(work.shots.map((s) => s.id));
    const done = upsertShots(work, episode.id, patches, true);
    for (const s of work.shots) if (!before.has(s.id)) s.createdBy = 'import';
    result.total += patches.length;
    result.added += done.added;
    result.updated += done.updated;
    if (!result.firstEpisodeId) result.firstEpisodeId = episode.id;
  }
  return result;
}

export type ImportOutcome = { ok: true; counts: ImportCounts } | { ok: false; error: string };

/**
 * Imports and saves; when saving fails or anything throws, the work's shots,
 * episodes and current episode are put back exactly as they were.
 */
export async function importAndSave(
  work: ProjectRecord,
  episodeId: string | null | undefined,
  sections: ImportSection[],
  save: (work: ProjectRecord) => Promise<boolean>,
): Promise<ImportOutcome> {
  // JSON copies: the work is usually the store's reactive record, which structuredClone refuses.
  const shots = JSON.parse(JSON.stringify(toRaw(work.shots))) as typeof work.shots;
  const episodes = work.episodes ? (JSON.parse(JSON.stringify(toRaw(work.episodes))) as typeof work.episodes) : undefined;
  const current = work.currentEpisodeId;
  const restore = () => {
    work.shots = shots;
    if (episodes) work.episodes = episodes;
    else delete work.episodes;
    if (current === undefined) delete work.currentEpisodeId;
    else work.currentEpisodeId = current;
  };
  try {
    const counts = importStoryboardSections(work, episodeId, sections);
    if (!(await save(work))) {
      restore();
      return { ok: false, error: '保存失败：项目没有写入磁盘，本次导入已撤回' };
    }
    return { ok: true, counts };
  } catch (e) {
    restore();
    return { ok: false, error: '导入失败：' + errorText(e) };
  }
}
