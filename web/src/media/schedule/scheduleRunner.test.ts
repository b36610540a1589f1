import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { batchScopeKey, batchState, resetBatchStatesForTest, setBatchClock } from '@/media/runs/batchPool';
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import * as toasts from '@/shell/toasts';
import { emptyShot, newProject, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { createScheduleRunner, type ScheduleWorkDeps } from './scheduleRunner';
import type { RunControl } from './scheduledBatchStore';

const schedule: ScheduledBatch = {
  id: 'svb_abc_123456',
  runAt: 0,
  projectId: 'p1',
  projectName: '作品',
  episodeIds: ['e1'],
  scope: 'todo',
  enabled: false,
  createdAt: 0,
};

function workWith(shots: Array<Partial<Shot>>, productType = 'palvo'): ProjectRecord {
  const w = newProject('夜航', false, productType as never);
  w.id = 'p1';
  w.episodes = [{ id: 'e1', index: 1, title: '', status: '', updatedAt: 0 }];
  w.shots = shots.map((s, i) => ({ ...emptyShot(i + 1), id: `s${i + 1}`, content: '奔跑', episodeId: 'e1', ...s }));
  return w;
}

/** Fake clock for the pool and the retry waits; generation answers come from a script per shot. */
function setup(work: ProjectRecord, answers: Record<string, Array<string | null>>) {
  let now = 1_000_000;
  const waits: number[] = [];
  const calls: Array<{ shot: string; round: number }> = [];
  setBatchClock({ now: () => now, sleep: async (ms) => void (now += ms), random: () => 0, frame: async () => undefined });
  const deps: ScheduleWorkDeps = {
    openWork: async () => work,
    saveWork: async () => undefined,
    reconcile: async () => undefined,
    hasVideoModel: async () => true,
    isGenerating: () => false,
    generate: async (_w, shot, o) => {
      calls.push({ shot: shot.id, round: o.batchRound });
      const script = answers[shot.id] ?? [null];
      const error = script.length > 1 ? script.shift()! : script[0]!;
      if (error === null) {
        shot.status = 'done';
        shot.videoKey = 'v';
        return { ok: true };
      }
      return { ok: false, error };
    },
    setCurrentEpisode: () => undefined,
    concurrency: () => 5,
    now: () => now,
    sleep: async (ms) => {
      waits.push(ms);
      now += ms;
    },
  };
  const control: RunControl & { launches: number } = {
    launches: 0,
    stopRequested: () => false,
    setActive: () => undefined,
    launched: () => void (control.launches += 1),
  };
  return { deps, control, waits, calls };
}

beforeEach(() => {
  resetBatchStatesForTest();
  vi.spyOn(toasts, 'notify').mockImplementation(() => undefined);
});
afterEach(() => {
  setBatchClock(null);
  vi.restoreAllMocks();
});

describe('scheduled run', () => {
  it('retries passing errors ten rounds with growing waits and never retries account errors', async () => {
    const work = workWith([{}, {}, {}]);
    const t = setup(work, { s1: ['HTTP request timed out'], s2: ['HTTP 401 Unauthorized'], s3: [null] });
    const outcome = await createScheduleRunner(t.deps)(schedule, t.control);
    expect(outcome).toEqual({ status: 'failed', message: '成功 1，失败 2（已重试 10 轮）；1 项为配置/权限错误，未重试' });
    expect(t.calls.filter((c) => c.shot === 's1').map((c) => c.round)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(t.calls.filter((c) => c.shot === 's2')).toHaveLength(1);
    expect(t.waits.reduce((a, b) => a + b, 0)).toBe((10 + 20 + 40 + 80 + 6 * 120) * 1000);
    expect(Math.max(...t.waits)).toBeLessThanOrEqual(500);
    expect(work.shots[1]).toMatchObject({ status: 'error', err: 'HTTP 401 Unauthorized' });
    expect(t.control.launches).toBe(1);
  });

  it('finishes as done once a retry succeeds', async () => {
    const t = setup(workWith([{}, {}]), { s1: ['timeout', null] });
    expect(await createScheduleRunner(t.deps)(schedule, t.control)).toEqual({ status: 'done', message: '全部完成：2 项（重试 1 轮后成功）' });
  });

  it('has nothing to do when every shot of the episode has a video', async () => {
    const t = setup(workWith([{ videoKey: 'a' }, { videoUrl: 'b' }, { status: 'pending' }]), {});
    expect(await createScheduleRunner(t.deps)(schedule, t.control)).toEqual({
      status: 'done',
      message: '没有需要生成的镜头（1 镜正在生成中，已跳过）',
    });
    expect(t.calls).toEqual([]);
  });

  it('skips an episode whose channel already runs a batch and resets its shots', async () => {
    const work = workWith([{}]);
    batchState(batchScopeKey({ productType: 'palvo', projectId: 'p1', episodeId: 'e1' })).busy = true;
    const t = setup(work, {});
    expect(await createScheduleRunner(t.deps)(schedule, t.control)).toEqual({ status: 'skipped', message: '目标分集已有批量在跑，本次未执行' });
    expect(work.shots[0]!.status).toBe('idle');
  });

  it('undoes the queue marks when the work fails to save before submitting', async () => {
    const work = workWith([{}, { status: 'error', err: '上次失败' }]);
    const t = setup(work, {});
    // Each save records the statuses it would write; the first one fails.
    const saved: string[][] = [];
    const saveWork = async (w: ProjectRecord): Promise<void> => {
      saved.push(w.shots.map((s) => s.status ?? ''));
      if (saved.length === 1) throw new Error('ENOSPC');
    };
    await expect(createScheduleRunner({ ...t.deps, saveWork })(schedule, t.control)).rejects.toThrow('项目保存失败，未提交生成请求');
    expect(saved).toEqual([
      ['pending', 'pending'],
      ['idle', 'idle'],
    ]);
    expect(work.shots.map((s) => s.status)).toEqual(['idle', 'idle']);
    expect(t.calls).toEqual([]);
  });

  it.each([
    ['a comic work', () => workWith([{}], 'comic'), {}, '漫画产线不生成视频'],
    ['no video model', () => workWith([{}]), { hasVideoModel: async () => false }, '未配置视频渠道，请到「API 设置」选择视频站点模型'],
    ['a work that does not open', () => workWith([{}]), { openWork: async () => Promise.reject(new Error('x')) }, '作品打不开（可能已移动、删除或被其它窗口占用）'],
    ['vanished episodes', () => workWith([{}]), { openWork: async () => ({ ...workWith([{}]), episodes: [{ id: 'e9', index: 1, title: '', status: '', updatedAt: 0 }] }) }, '排期里的分集已不存在，请重新安排'],
  ])('fails for %s', async (_c, make, patch, text) => {
    const t = setup(make(), {});
    await expect(createScheduleRunner({ ...t.deps, ...patch })(schedule, t.control)).rejects.toThrow(text);
  });
});
