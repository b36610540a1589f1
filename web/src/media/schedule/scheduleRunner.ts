// The work part of a scheduled run: open the work, pick each episode's shots,
// generate their videos on the episode's batch channel, retry failures with
// growing waits, and sum the outcome up in words.
import { errorText } from '@/host';
import { VIDEO_PACING, batchScopeKey, batchState, runBatch } from '@/media/runs/batchPool';
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import { isStopRequested, setStopFlag } from '@/shell/runFlags';
import { notify } from '@/shell/toasts';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { MAX_RETRY_ROUNDS, isRetryableError, retryDelayMs, runOutcome, selectShots } from './scheduleRules';
import type { RunControl, ScheduleRunner } from './scheduledBatchStore';
import { planOf } from '@/records/workPlan';

export interface ScheduleWorkDeps {
  /** Opens the schedule's work (saving the open one first) with its videos reconciled; throws when it cannot. */
  openWork(projectId: string): Promise<ProjectRecord>;
  saveWork(work: ProjectRecord): Promise<void>;
  reconcile(work: ProjectRecord): Promise<void>;
  hasVideoModel(): Promise<boolean>;
  /** Whether the run log shows a running video run of the shot. */
  isGenerating(work: ProjectRecord, shot: Shot): boolean;
  generate(work: ProjectRecord, shot: Shot, options: { batchId: string; batchRound: number }): Promise<{ ok: boolean; error?: string }>;
  setCurrentEpisode(work: ProjectRecord, episodeId: string): void;
  concurrency(): number;
  now(): number;
  sleep(ms: number): Promise<void>;
}

const lineOf = (w: ProjectRecord): string => {
  const plan = planOf(w) ?? {};
  return String(w.productType || plan.productType || '');
};

interface Submitted {
  shot: Shot;
  channel: string;
}

export function createScheduleRunner(deps: ScheduleWorkDeps): ScheduleRunner {
  return async (schedule: ScheduledBatch, control: RunControl) => {
    const batchId = `schedule-${schedule.id.slice(-6)}-${deps.now().toString(36)}`;
    let work: ProjectRecord;
    try {
      work = await deps.openWork(schedule.projectId);
    } catch {
      throw new Error('作品打不开（可能已移动、删除或被其它窗口占用）');
    }
    if (lineOf(work) === 'comic') throw new Error('漫画产线不生成视频');
    if (!(await deps.hasVideoModel())) throw new Error('未配置视频渠道，请到「API 设置」选择视频站点模型');
    const name = work.name || schedule.projectName || schedule.projectId;
    let episodeIds = schedule.episodeIds;
    if ((work.episodes ?? []).length > 0) {
      const existing = new Set((work.episodes ?? []).map((e) => e.id));
      episodeIds = episodeIds.filter((e) => existing.has(e));
      if (episodeIds.length === 0) throw new Error('排期里的分集已不存在，请重新安排');
    }
    let alreadyGenerating = 0;
    const groups: Array<{ episodeId: string; shots: Shot[] }> = [];
    for (const ep of episodeIds) {
      const shots = selectShots(work, [ep], schedule.scope).filter((s) => {
        const busy = s.status === 'pending' || deps.isGenerating(work, s);
        if (busy) alreadyGenerating += 1;
        return !busy;
      });
      if (shots.length > 0) groups.push({ episodeId: ep, shots });
    }
    const total = groups.reduce((n, g) => n + g.shots.length, 0);
    if (total === 0) {
      notify(
        alreadyGenerating > 0
          ? `定时任务「${name}」：${alreadyGenerating} 镜正在生成中，已跳过，未重复提交`
          : `定时任务「${name}」：没有需要生成的镜头`,
        alreadyGenerating > 0 ? 'warn' : 'info',
      );
      return {
        status: 'done',
        message: alreadyGenerating > 0 ? `没有需要生成的镜头（${alreadyGenerating} 镜正在生成中，已跳过）` : '没有需要生成的镜头',
      };
    }

    control.launched();
    const active = { projectId: work.id, projectName: name, episodeId: groups[0]!.episodeId, done: 0, total };
    control.setActive({ ...active });
    notify(`定时任务开始：${name} · ${total} 个镜头`, 'info');

    let ok = 0;
    let stopped = false;
    // A failed save ends the dispatching without counting as a user stop.
    let halted = false;
    let skippedEpisodes = 0;
    const failed = new Map<string, string>();
    const saveFailed = new Set<string>();
    const submitted: Submitted[] = [];
    const concurrency = Math.min(20, Math.max(1, Math.round(deps.concurrency()) || 5));
    const stopTest = (channel: string) => () =>
      batchState(channel).stopRequested || isStopRequested() || control.stopRequested();
    const toIdle = (shots: Shot[]): void =>
      shots.forEach((s) => {
        if (s.status === 'pending') s.status = 'idle';
      });

    /** Runs shots on a channel; answers false when the channel was busy. */
    const runOn = async (channel: string, shots: Shot[], round: number): Promise<boolean> => {
      if (isStopRequested()) setStopFlag(false);
      batchState(channel).stopRequested = false;
      const answer = await runBatch(
        shots,
        async (shot) => {
          const r = await deps.generate(work, shot, { batchId, batchRound: round }).catch((e: unknown) => ({
            ok: false,
            error: errorText(e),
          }));
          if (r.ok) {
            ok += 1;
            failed.delete(shot.id);
            active.done = ok;
            control.setActive({ ...active });
            try {
              await deps.saveWork(work);
            } catch {
              shot.status = 'error';
              shot.err = '生成完成但项目保存失败，请检查磁盘后重试';
              saveFailed.add(shot.id);
              failed.set(shot.id, shot.err);
              halted = true;
            }
          } else {
            const error = r.error || '生成失败';
            failed.set(shot.id, error);
            shot.status = 'error';
            shot.err = error;
          }
        },
        concurrency,
        () => stopped || halted || stopTest(channel)(),
        channel,
        VIDEO_PACING,
      );
      return answer !== -1;
    };

    for (const g of groups) {
      if (halted) break;
      if (stopped || control.stopRequested()) {
        stopped = true;
        break;
      }
      try {
        deps.setCurrentEpisode(work, g.episodeId);
      } catch {
        // The current episode only steers the view.
      }
      g.shots.forEach((s) => ((s.status = 'pending'), (s.err = '')));
      try {
        await deps.saveWork(work);
      } catch {
        // Nothing was submitted: the queue marks go, or later runs would
        // count these shots as generating until the work is reopened.
        toIdle(g.shots);
        await deps.saveWork(work).catch(() => undefined);
        throw new Error('项目保存失败，未提交生成请求');
      }
      const channel = batchScopeKey({ productType: lineOf(work), projectId: work.id, episodeId: g.episodeId });
      const skipGroup = async (): Promise<void> => {
        toIdle(g.shots);
        await deps.saveWork(work).catch(() => undefined);
        skippedEpisodes += 1;
        notify(`「${name}」有一集已有批量在跑，本次跳过该集`, 'warn');
      };
      if (batchState(channel).busy) {
        await skipGroup();
        continue;
      }
      active.episodeId = g.episodeId;
      control.setActive({ ...active });
      if (!(await runOn(channel, g.shots, 0))) {
        await skipGroup();
        continue;
      }
      g.shots.forEach((shot) => submitted.push({ shot, channel }));
      if (control.stopRequested()) stopped = true;
    }

    const errorOf = (s: Shot): string => failed.get(s.id) ?? s.err ?? '';
    const candidate = (x: Submitted): boolean =>
      failed.has(x.shot.id) &&
      !saveFailed.has(x.shot.id) &&
      x.shot.status !== 'pending' &&
      !deps.isGenerating(work, x.shot) &&
      isRetryableError(errorOf(x.shot));
    let candidates = submitted.filter(candidate);
    let rounds = 0;
    for (let r = 1; r <= MAX_RETRY_ROUNDS && candidates.length > 0 && !stopped && !halted; r++) {
      // Waits in short steps so that a stop ends the retries at once.
      const delay = retryDelayMs(r);
      for (let waited = 0; waited < delay; ) {
        if (control.stopRequested() || isStopRequested()) {
          stopped = true;
          break;
        }
        const step = Math.min(500, delay - waited);
        await deps.sleep(step);
        waited += step;
      }
      if (stopped) break;
      rounds = r;
      const kept: Submitted[] = [];
      const byChannel = new Map<string, Submitted[]>();
      candidates.forEach((c) => byChannel.set(c.channel, [...(byChannel.get(c.channel) ?? []), c]));
      for (const [channel, list] of byChannel) {
        const shots = list.map((c) => c.shot);
        shots.forEach((s) => ((s.status = 'pending'), (s.err = '')));
        const markAll = (text: string): void =>
          shots.forEach((s) => {
            if (s.status === 'pending') {
              s.status = 'error';
              s.err = text;
              failed.set(s.id, text);
            }
          });
        try {
          await deps.saveWork(work);
        } catch {
          markAll('项目保存失败，本轮重试未提交');
          kept.push(...list);
          halted = true;
          break;
        }
        if (batchState(channel).busy || !(await runOn(channel, shots, r))) {
          markAll('目标集已有批量在跑，本轮重试跳过');
          kept.push(...list);
          continue;
        }
        kept.push(...list.filter((c) => failed.has(c.shot.id)));
        if (control.stopRequested()) {
          stopped = true;
          break;
        }
      }
      candidates = kept.filter(candidate);
    }

    await deps.reconcile(work).catch(() => undefined);
    const notRetryable = submitted.filter((x) => failed.has(x.shot.id) && !isRetryableError(errorOf(x.shot))).length;
    return runOutcome({
      stopped,
      ok,
      fail: failed.size,
      rounds,
      notRetryable,
      saveFailed: saveFailed.size,
      skippedEpisodes,
      alreadyGenerating,
    });
  };
}

