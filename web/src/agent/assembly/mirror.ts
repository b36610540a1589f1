// Mirror files of a work's storyboard: 700 ms after the last change of an
// episode (or of the assets) its Markdown documents are written again into
// the work's outputs folder through the works' derived-document renderers.
// Write failures are ignored: the work record stays the source. Each write
// runs in the work's save order, so a folder move queued before it finishes
// first and the write finds the folder under its new name.
import { invoke } from '@/host';
import { saveQueue, workSaveKey } from '@/shell/saveQueue';
import { renderEpisodeGridPromptsDoc, renderEpisodeStoryboardDoc, renderEpisodeVideoPromptsDoc } from '@/works/patch/render';
import { isComicRecord, productTypeOf, type ProjectRecord } from '@/records/projectRecord';
import { writeAssetList } from '../outputs/tools';
import { storyPlanMarkdown, type StoryPlan } from '@/works/source/plan';

export const MIRROR_DELAY_MS = 700;
const ASSETS_KEY = '\u0001assets';
export const EPISODE_PLAN_REL = 'outputs/02_编辑部/02_分集规划/分集方案.md';

/** The mirror files of one episode: relative path → rendered text. */
export function episodeMirrorFiles(work: ProjectRecord, episodeId: string): Array<[string, string]> {
  const ep = (work.episodes ?? []).find((e) => e.id === episodeId);
  const n = ep?.index ?? 1;
  if (isComicRecord(work)) return [[`outputs/04_视觉部/03_漫画制作/02_页面提示词/第${n}话.md`, renderEpisodeGridPromptsDoc(work, episodeId)]];
  if (productTypeOf(work) === 'ecom') {
    return [
      [`outputs/06_广告部/04_广告分镜/第${n}条.md`, renderEpisodeStoryboardDoc(work, episodeId)],
      [`outputs/06_广告部/05_视频提示词/第${n}条.md`, renderEpisodeVideoPromptsDoc(work, episodeId)],
    ];
  }
  return [
    [`outputs/04_视觉部/02_漫剧制作/01_分镜规划/第${n}集.md`, renderEpisodeStoryboardDoc(work, episodeId)],
    [`outputs/04_视觉部/02_漫剧制作/02_图片提示词/第${n}集.md`, renderEpisodeGridPromptsDoc(work, episodeId)],
    [`outputs/04_视觉部/02_漫剧制作/03_视频提示词/第${n}集.md`, renderEpisodeVideoPromptsDoc(work, episodeId)],
  ];
}

export interface MirrorDeps {
  /** The work's folder (empty: nothing is written). */
  rootOf(work: ProjectRecord): Promise<string> | string;
  /** The latest record of a work (it may have changed since the change was reported). */
  current(workId: string): ProjectRecord | null | undefined;
  delayMs?: number;
}

/** One pending timer per work and episode ("" is the assets document). */
export function createMirror(deps: MirrorDeps) {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const running = new Set<Promise<void>>();

  function write(workId: string, episodeId: string | null): Promise<void> {
    return saveQueue.enqueueInOrder(workSaveKey(workId), async () => {
      const work = deps.current(workId);
      if (!work) return;
      try {
        const root = await deps.rootOf(work);
        if (!root) return;
        if (episodeId === null) await writeAssetList(root, work);
        else for (const [rel, content] of episodeMirrorFiles(work, episodeId)) await invoke('fs_write_text_atomic', { root, rel, content });
      } catch {
        // a mirror that cannot be written is skipped; the next change tries again
      }
    });
  }

  function schedule(workId: string, episodeId: string | null): void {
    const key = `${workId}\u0000${episodeId ?? ASSETS_KEY}`;
    const old = timers.get(key);
    if (old) clearTimeout(old);
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key);
        const p = write(workId, episodeId).finally(() => running.delete(p));
        running.add(p);
      }, deps.delayMs ?? MIRROR_DELAY_MS),
    );
  }

  return {
    /** A change of a work: the named episodes (shots without an episode form one of their own) and, when asked, the assets. */
    changed(work: ProjectRecord, change: { episodeIds: string[]; assets: boolean }): void {
      // Shots of a work without episodes form one episode of their own ("").
      const episodes = change.episodeIds.length ? change.episodeIds : (work.episodes ?? []).length === 0 && (work.shots ?? []).length ? [''] : [];
      for (const id of episodes) schedule(work.id, id);
      if (change.assets) schedule(work.id, null);
    },
    /** The episode plan of a non-comic work after its story plan was written. */
    async storyPlanWritten(work: ProjectRecord, plan: StoryPlan | null | undefined, totalChars: number): Promise<void> {
      if (!plan || isComicRecord(work)) return;
      await saveQueue.enqueueInOrder(workSaveKey(work.id), async () => {
        try {
          const root = await deps.rootOf(work);
          if (root) await invoke('fs_write_text_atomic', { root, rel: EPISODE_PLAN_REL, content: storyPlanMarkdown(plan, totalChars) });
        } catch {
          // ignored like every mirror write
        }
      });
    },
    /** Waits for every pending mirror (tests and closing). */
    async flush(): Promise<void> {
      for (const [key, t] of [...timers]) {
        clearTimeout(t);
        timers.delete(key);
        const [workId, ep] = key.split('\u0000');
        await write(workId!, ep === ASSETS_KEY ? null : (ep ?? ''));
      }
      await Promise.all([...running]);
    },
  };
}
