// Binds the project tools to the projects store: the open work, its guarded
// saves and its media storage.
import { shortId } from '@/shell/util';
import { blobDel } from '../media/mediaStorage';
import { episodeTitle, isComicRecord, type ProjectRecord } from '@/records/projectRecord';
import type { ProjectsStore } from '../projectsStore';
import type { ProjectToolContext } from './context';

export function storeProjectToolContext(
  store: ProjectsStore,
  extra: Partial<ProjectToolContext> = {},
): ProjectToolContext {
  const open = (): ProjectRecord | null => store.current ?? null;
  return {
    getProject: open,
    async ensureProject() {
      const record = open();
      if (!record) throw new Error('当前没有打开的项目');
      return (await store.refreshProjectFromDisk(record.id)) ?? record;
    },
    persist: (options) => store.persistProject(open(), options),
    getPersistError: () => {
      const record = open();
      return record ? store.getLastPersistError(record.id) : null;
    },
    deleteBlob: (projectId, key) => blobDel(projectId, key),
    getEpisodeId: () => open()?.currentEpisodeId ?? null,
    // Finds or adds the episode in memory only: the writing tool's own save stores it.
    ensureEpisode({ index, title }) {
      const record = open();
      if (!record || !Number.isInteger(index) || index < 1) return null;
      const episodes = (record.episodes ??= []);
      const found = episodes.find((e) => e.index === index);
      if (found) return found.id;
      const episode = { id: shortId(), index, title: title?.trim() || episodeTitle(index, isComicRecord(record)), status: 'empty', updatedAt: Date.now() };
      episodes.push(episode);
      episodes.sort((a, b) => a.index - b.index);
      if (!record.currentEpisodeId) record.currentEpisodeId = episode.id;
      return episode.id;
    },
    ...extra,
  };
}
