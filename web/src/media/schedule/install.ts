// Connects the scheduled-batch store to the app: the run opens works through
// the projects store and generates with the engine; shots left "pending" by
// a run that the closing of the program cut off are reset when their work is
// open and nothing produces. The shell starts it when it mounts and stops it
// when it unmounts.
import { watch, type WatchStopHandle } from 'vue';
import { clampConcurrency, generateShotVideo, loadVideoCapability } from '@/media/engine';
import { liveRuns } from '@/media/runlog';
import { anyBatchBusy } from '@/media/runs/batchPool';
import { useConfigStore } from '@/shell/configStore';
import { notify } from '@/shell/toasts';
import { isObject } from '@/shell/values';
import { bumpMediaVersion } from '@/works/assets/mediaUrl';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { configureScheduledBatch, useScheduledBatchStore } from './scheduledBatchStore';
import { createScheduleRunner, type ScheduleWorkDeps } from './scheduleRunner';
import { sleep } from '@/shell/util';

const OPEN_FAILED = '作品打不开（可能已移动、删除或被其它窗口占用）';

/** The run's reach into the projects store, the engine and the run log. */
export function appScheduleDeps(): ScheduleWorkDeps {
  const works = useProjectsStore();
  const config = useConfigStore();
  const save = async (): Promise<void> => {
    if (!(await works.persist())) throw new Error(works.getLastPersistError?.(works.current?.id ?? '') || '项目保存失败');
  };
  return {
    async openWork(projectId) {
      if (works.current?.id !== projectId) {
        if (works.current) await works.persist();
        if (!(await works.open(projectId))) throw new Error(OPEN_FAILED);
      }
      await works.reconcileCurrentProjectVideos(projectId).catch(() => 0);
      const work = works.current;
      if (!work || work.id !== projectId) throw new Error(OPEN_FAILED);
      return work;
    },
    saveWork: save,
    reconcile: async (work) => void (await works.reconcileCurrentProjectVideos(work.id)),
    hasVideoModel: async () => !!(await loadVideoCapability().catch(() => null)),
    isGenerating: (_work, shot) => liveRuns.some((r) => r.status === 'running' && r.kind === 'video' && r.shotId === shot.id),
    generate: (work, shot, o) =>
      generateShotVideo(shot, work, { onBump: (key) => bumpMediaVersion(key) }, { allowPendingStart: true, source: 'schedule', ...o }),
    setCurrentEpisode: (_work, episodeId) => void works.setCurrentEpisode(episodeId),
    concurrency: () => {
      const video = config.cfg.apiSites.generationScopes?.video;
      return clampConcurrency(isObject(video) ? video.concurrency : undefined, 5);
    },
    now: () => Date.now(),
    sleep,
  };
}

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** Puts the "pending" shots back to "idle"; answers how many changed. */
function resetPending(work: ProjectRecord, keep: (s: Shot) => boolean): number {
  let n = 0;
  for (const s of work.shots) {
    if (s.status === 'pending' && keep(s)) {
      s.status = 'idle';
      s.err = '';
      n += 1;
    }
  }
  return n;
}

/**
 * The clean-up after an interrupted run: for the open work, when no scheduled
 * run and no batch is active, its remembered episodes' pending shots go back
 * to idle; once in the page's life, every pending shot of the open work does.
 */
export function createInterruptedSweep(): (interrupted: Map<string, Set<string>>) => Promise<void> {
  let fullSweepDone = false;
  return async (interrupted) => {
    const works = useProjectsStore();
    const store = useScheduledBatchStore();
    const work = works.current;
    if (!work || store.running || anyBatchBusy()) return;
    const remembered = interrupted.get(work.id);
    if (remembered) {
      interrupted.delete(work.id);
      const n = resetPending(work, (s) => remembered.size === 0 || remembered.has(trimmed(s.episodeId)));
      if (n > 0) {
        await works.persist();
        notify(`已清理上次中断遗留的 ${n} 个「生成中」镜头，可点「补跑」继续`, 'warn');
      }
    }
    if (!fullSweepDone) {
      fullSweepDone = true;
      const n = resetPending(work, () => true);
      if (n > 0) {
        await works.persist();
        notify(`已清理上次中断遗留的 ${n} 个「生成中」镜头，可重新生成`, 'warn');
      }
    }
  };
}

let stopWatch: WatchStopHandle | null = null;

/** Installs the app's runner and starts the store's timer. */
export function startScheduledBatches(): void {
  const sweep = createInterruptedSweep();
  configureScheduledBatch({ runner: createScheduleRunner(appScheduleDeps()), cleanInterrupted: (m) => void sweep(m) });
  const store = useScheduledBatchStore();
  const works = useProjectsStore();
  store.init();
  // Again when another work opens and at each tick (a batch that ended since).
  stopWatch?.();
  stopWatch = watch([() => works.current?.id, () => store.nowMs], () => void sweep(store.interrupted));
}

/** Stops the timer and lets the system sleep again. */
export function stopScheduledBatches(): void {
  stopWatch?.();
  stopWatch = null;
  useScheduledBatchStore().dispose();
}
