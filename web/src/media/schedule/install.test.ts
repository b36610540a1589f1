// The app's installation of scheduled batches over the real projects store
// and host: a run cut off by closing the program leaves its episode's shots
// "pending" until the work is open again, and the installed runner opens the
// schedule's work itself.
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConfigStore } from '@/shell/configStore';
import * as toasts from '@/shell/toasts';
import { emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import { startScheduledBatches, stopScheduledBatches } from './install';
import { INTERRUPTED_TEXT, configureScheduledBatch, useScheduledBatchStore } from './scheduledBatchStore';

const T0 = Date.UTC(2026, 11, 14, 2, 0, 0);

describe('scheduled batches in the app', () => {
  const w = useWorksHost();
  const seen: string[] = [];
  let awake: boolean[] = [];
  beforeEach(() => {
    useConfigStore().apply({ archiveRoot: path.dirname(w.works) });
    seen.length = 0;
    awake = [];
    vi.spyOn(toasts, 'notify').mockImplementation((m) => void seen.push(m));
    configureScheduledBatch({ now: () => T0, setInterval: () => 1, clearInterval: () => undefined, keepAwake: async (on) => void awake.push(on) });
  });
  afterEach(() => stopScheduledBatches());

  const schedule = (projectId: string, extra: Partial<ScheduledBatch>): ScheduledBatch => ({
    id: 'svb_x_000001',
    runAt: T0 - 60_000,
    projectId,
    projectName: '夜航',
    episodeIds: ['e2'],
    scope: 'todo',
    enabled: true,
    createdAt: T0 - 600_000,
    ...extra,
  });

  async function workWithPending(productType?: 'comic') {
    const works = useProjectsStore();
    await works.create('夜航', false, productType);
    const p = works.current!;
    p.episodes = [
      { id: 'e1', index: 1, title: '' },
      { id: 'e2', index: 2, title: '' },
    ] as never;
    for (const [id, ep] of [['a', 'e1'], ['b', 'e2'], ['c', 'e2']] as const) {
      const s = emptyShot(1);
      s.id = id;
      s.episodeId = ep;
      s.content = '推近';
      s.status = 'pending';
      p.shots.push(s);
    }
    await works.persist();
    return p;
  }

  it('marks the cut-off run failed and resets its pending shots, then every pending shot once', async () => {
    const p = await workWithPending();
    useConfigStore().apply({ scheduledVideoBatches: [schedule(p.id, { enabled: false, lastStatus: 'running' })] });
    startScheduledBatches();
    const store = useScheduledBatchStore();
    expect(store.schedules[0]).toMatchObject({ lastStatus: 'failed', lastMessage: INTERRUPTED_TEXT, enabled: false });
    await vi.waitFor(() => expect(seen).toContain('已清理上次中断遗留的 1 个「生成中」镜头，可重新生成'));
    expect(seen).toContain('已清理上次中断遗留的 2 个「生成中」镜头，可点「补跑」继续');
    expect(p.shots.map((s) => s.status)).toEqual(['idle', 'idle', 'idle']);
    const disk = w.readJson(path.join(w.workDir('夜航'), 'project.json')) as { shots: Array<{ status: string }> };
    expect(disk.shots.map((s) => s.status)).toEqual(['idle', 'idle', 'idle']);
    expect(awake).toEqual([false]);
  });

  it("installs a runner that opens the schedule's work and records why it could not run", async () => {
    const p = await workWithPending('comic');
    useProjectsStore().closeCurrent();
    useConfigStore().apply({ scheduledVideoBatches: [schedule(p.id, {})] });
    startScheduledBatches();
    const store = useScheduledBatchStore();
    await store.tick();
    expect(useProjectsStore().current?.id).toBe(p.id);
    expect(store.schedules[0]).toMatchObject({ lastStatus: 'failed', lastMessage: '漫画产线不生成视频', enabled: false });
    expect(seen).toContain('定时任务失败：漫画产线不生成视频');
    expect(awake).toEqual([true, false]);
  });
});
