// Episodes of the open work: the one-time move of old records onto episodes,
// and adding, choosing, renaming and deleting episodes.
import { planOf } from '@/records/workPlan';
import { shortId } from '@/shell/util';
import { type Episode, type ProjectRecord, episodeTitle, isComicRecord, renumberShots } from '@/records/projectRecord';
import type { ProjectsStoreContext } from './projectsStoreContext';

/** Narration works keep their own layout and are never moved onto episodes. */
export function shouldMigrateEpisodesOnOpen(record: ProjectRecord): boolean {
  return planOf(record)?.sourceKind !== 'narration';
}

/**
 * Gives a record without episodes its first one, and moves shots whose
 * `episodeId` is an old-style episode number onto that episode (created when
 * missing). Answers whether anything changed.
 */
export function migrateEpisodes(record: ProjectRecord): boolean {
  const comic = isComicRecord(record);
  let changed = false;
  if (!Array.isArray(record.episodes) || record.episodes.length === 0) {
    const first: Episode = {
      id: shortId(),
      index: 1,
      title: episodeTitle(1, comic),
      status: record.shots.length > 0 ? 'storyboard' : 'empty',
      updatedAt: record.updatedAt || Date.now(),
    };
    record.episodes = [first];
    record.currentEpisodeId = first.id;
    changed = true;
  }
  const episodes = record.episodes;
  for (const shot of record.shots) {
    const raw = typeof shot.episodeId === 'string' ? shot.episodeId.trim() : '';
    if (!/^\d+$/.test(raw) || Number(raw) < 1) continue;
    const index = Number(raw);
    let target = episodes.find((e) => e.index === index);
    if (!target) {
      target = { id: shortId(), index, title: episodeTitle(index, comic), status: 'storyboard', updatedAt: Date.now() };
      episodes.push(target);
    }
    shot.episodeId = target.id;
    changed = true;
  }
  if (changed) {
    if (!record.currentEpisodeId || !episodes.some((e) => e.id === record.currentEpisodeId)) {
      record.currentEpisodeId = episodes[0]!.id;
    }
    renumberShots(record);
  }
  return changed;
}

export type EpisodeRenameResult = { ok: true } | { ok: false; error: string };

export function episodeActions(ctx: ProjectsStoreContext) {
  /** Appends an episode (next index and default title when not given); null without an open work. */
  async function addEpisode(title?: string, index?: number): Promise<Episode | null> {
    const record = ctx.current.value;
    if (!record) return null;
    const episodes = (record.episodes ??= []);
    const next =
      typeof index === 'number' && Number.isFinite(index) && index > 0
        ? index
        : episodes.reduce((m, e) => Math.max(m, Number(e.index) || 0), 0) + 1;
    const episode: Episode = {
      id: shortId(),
      index: next,
      title: title?.trim() || episodeTitle(next, isComicRecord(record)),
      status: 'empty',
      updatedAt: Date.now(),
    };
    episodes.push(episode);
    if (!record.currentEpisodeId) record.currentEpisodeId = episode.id;
    await ctx.persist();
    return episodes[episodes.length - 1]!;
  }

  function setCurrentEpisode(id: string): boolean {
    const record = ctx.current.value;
    if (!record?.episodes?.some((e) => e.id === id)) return false;
    record.currentEpisodeId = id;
    return true;
  }

  /** Removes an episode and its shots; the last episode stays. */
  async function deleteEpisode(id: string): Promise<boolean> {
    const record = ctx.current.value;
    const episodes = record?.episodes ?? [];
    const target = episodes.find((e) => e.id === id);
    if (!record || !target || episodes.length <= 1) return false;
    const alsoUnassigned = target.index === 1;
    record.shots = record.shots.filter((s) => (s.episodeId ? s.episodeId !== id : !alsoUnassigned));
    record.episodes = episodes.filter((e) => e.id !== id);
    if (record.currentEpisodeId === id || !record.episodes.some((e) => e.id === record.currentEpisodeId)) {
      record.currentEpisodeId = record.episodes[0]!.id;
    }
    renumberShots(record);
    return ctx.persistProject(record, { allowStructuralLoss: true });
  }

  async function renameEpisode(id: string, title: string, index: number): Promise<EpisodeRenameResult> {
    const record = ctx.current.value;
    if (!record) return { ok: false, error: '没有打开的项目' };
    const episode = record.episodes?.find((e) => e.id === id);
    if (!episode) return { ok: false, error: '分集不存在' };
    if (!Number.isInteger(index) || index < 1) return { ok: false, error: '集号需为正整数' };
    if (record.episodes!.some((e) => e.id !== id && e.index === index)) {
      return { ok: false, error: `第 ${index} 集已存在` };
    }
    const moved = episode.index !== index;
    episode.title = title.trim() || episodeTitle(index, false);
    episode.index = index;
    episode.updatedAt = Date.now();
    if (moved) renumberShots(record);
    await ctx.persist();
    return { ok: true };
  }

  return { addEpisode, setCurrentEpisode, deleteEpisode, renameEpisode, migrateEpisodes };
}
