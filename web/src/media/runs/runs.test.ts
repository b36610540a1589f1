// The batch pool on a fake clock, and the episode batches through the real
// engine, host and provider fake: scopes, pacing, stops and save failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptyShot, type ProjectRecord } from '@/records/projectRecord';
import { useEngineHost } from '@tests/support/fixtures/engineFixture';
import {
  BUSY_TEXT,
  IMAGE_PACING,
  SAVE_FAILED_STOP_TEXT,
  batchScopeKey,
  allShotPrompts,
  composeCandidates,
  composeShot,
  localBatchSummary,
  batchShots,
  fullImagePrompt,
  fullVideoPrompt,
  dropFinishedLater,
  generateShotImages,
  batchState,
  panelProgress,
  panelSection,
  resetBatchStatesForTest,
  resetTaskRowsForTest,
  runBatch,
  runShotBatch,
  scopeKeyOf,
  setBatchClock,
  taskRows,
  upscaleDuration,
} from './index';

let clock = 0;
function fakeClock(random = 0): void {
  clock = 0;
  setBatchClock({
    now: () => clock,
    sleep: async (ms) => {
      clock += ms;
    },
    random: () => random,
    frame: async () => {},
  });
}

beforeEach(() => {
  resetBatchStatesForTest();
  resetTaskRowsForTest();
});
afterEach(() => setBatchClock(null));

describe('batch pool', () => {
  it.each([
    [0, 720],
    [1, 1170],
  ])('with concurrency 6 and image pacing (jitter share %d) the seventh item starts at %d ms', async (random, seventh) => {
    vi.useFakeTimers({ now: 0 });
    setBatchClock({ random: () => random, frame: async () => {} });
    const starts: number[] = [];
    const p = runBatch(Array.from({ length: 8 }, (_, i) => i), async (i) => void (starts[i] = Date.now()), 6, () => false, 'k', IMAGE_PACING);
    await vi.runAllTimersAsync();
    expect(await p).toBe(8);
    vi.useRealTimers();
    expect(starts.slice(0, 6)).toEqual([0, 120, 240, 360, 480, 600].map((t) => Math.min(IMAGE_PACING.maxMs, t + (t ? random * 450 : 0))));
    expect(starts[6]).toBe(seventh);
  });

  it('one batch per scope: a second answers -1 while the first runs; other scopes run', async () => {
    fakeClock();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const key = batchScopeKey({ productType: '', projectId: 'p1', episodeId: ' ' });
    expect(key).toBe('workspace:palvo:p1:default');
    const first = runBatch([1, 2], () => gate, 2, () => false, key);
    await Promise.resolve();
    expect(batchState(key).busy).toBe(true);
    expect(await runBatch([3], async () => {}, 1, () => false, key)).toBe(-1);
    expect(await runBatch([3], async () => {}, 1, () => false, 'other')).toBe(1);
    release();
    expect(await first).toBe(2);
    expect(batchState(key)).toMatchObject({ busy: false, total: 2, done: 2 });
  });

  it('skips, deferrals, stops and bad concurrency', async () => {
    fakeClock();
    await expect(runBatch([1], async () => {}, 0)).rejects.toThrow('batch concurrency must be a positive integer');
    expect(await runBatch([], async () => {}, 1, () => false, 'e')).toBe(0);
    const skipped: number[] = [];
    const ran: number[] = [];
    const n = await runBatch([1, 2, 3, 4], async (i) => void ran.push(i), 1, () => false, 's', null, {
      decideStart: (i) => (i === 2 ? 'skip' : i === 4 ? 'later' : 'run'),
      onSkip: (i) => skipped.push(i),
    });
    expect({ n, ran, skipped }).toEqual({ n: 4, ran: [1, 3], skipped: [2, 4] });
    let stop = false;
    const done: number[] = [];
    const m = await runBatch([1, 2, 3, 4], async (i) => {
      done.push(i);
      if (i === 2) stop = true;
    }, 1, () => stop, 'stop');
    expect({ m, done }).toEqual({ m: 2, done: [1, 2] });
  });
});

describe('episode batches', () => {
  const h = useEngineHost();

  async function workWith(n: number): Promise<ProjectRecord> {
    const work = await h.work(`批量${n}`);
    work.shots.splice(0);
    for (let i = 1; i <= n; i++) {
      const s = emptyShot(i, 'user');
      s.gridPrompt = `镜头 ${i}`;
      s.content = `镜头 ${i} 推近`;
      work.shots.push(s);
    }
    return work;
  }

  it('an image batch stores every shot; a second batch on the same episode starts nothing', async () => {
    fakeClock();
    const work = await workWith(3);
    const toasts: string[] = [];
    const ctx = { project: work, save: async () => true, toast: (t: string) => void toasts.push(t) };
    batchState(scopeKeyOf(ctx)).busy = true;
    expect(await runShotBatch(ctx, 'image', batchShots(ctx, 'image', 'unfinished'))).toBe(-1);
    expect(toasts).toEqual([BUSY_TEXT]);
    expect(h.fake.requests).toHaveLength(0);
    batchState(scopeKeyOf(ctx)).busy = false;

    expect(await runShotBatch(ctx, 'image', batchShots(ctx, 'image', 'unfinished'))).toBe(3);
    expect(work.shots.map((s) => [s.gridStatus, s.gridKey])).toEqual([1, 2, 3].map((i) => ['done', `第1集/分镜图/镜00${i}_1.png`]));
    expect(toasts.at(-1)).toBe('分镜图已派发 3/3');
    expect(panelSection(taskRows(scopeKeyOf(ctx)), 'image', false)).toMatchObject({ title: '生图任务', total: 3, finished: 3 });
  });

  it('a save failure after the third shot stops dispatch and puts the queued shots back to idle', async () => {
    fakeClock();
    const work = await workWith(5);
    h.config.generationScopes.grid = { concurrency: 1 };
    let saves = 0;
    const ctx = { project: work, save: async () => ++saves !== 4, toast: () => {} };
    const n = await runShotBatch(ctx, 'image', batchShots(ctx, 'image', 'range', [5, 1]));
    expect(n).toBe(3);
    expect(work.shots.map((s) => s.gridStatus)).toEqual(['done', 'done', 'done', 'idle', 'idle']);
    const row = taskRows(scopeKeyOf(ctx)).find((r) => r.no === 3)!;
    expect(row.message).toBe(SAVE_FAILED_STOP_TEXT);
    expect(taskRows(scopeKeyOf(ctx)).map((r) => r.no)).toEqual([1, 2, 3]);
  });

  it('the current shot made three times with a model other than Dreamina sends three requests', async () => {
    const work = await workWith(1);
    const toasts: string[] = [];
    const ctx = { project: work, save: async () => true, toast: (t: string) => void toasts.push(t) };
    expect(await generateShotImages(ctx, work.shots[0]!, 3)).toBe(3);
    expect(h.fake.requests.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body).n)).toEqual([1, 1, 1]);
    expect(work.shots[0]!.gridKeys).toHaveLength(3);
    expect(toasts).toEqual(['分镜图已生成 3 个']);
    h.fake.setScenario({ fail: true });
    expect(await generateShotImages(ctx, work.shots[0]!, 2)).toBe(0);
    expect(toasts.at(-1)).toMatch(/^分镜图已生成 0\/2 个，失败：/);
    let fire!: () => void;
    dropFinishedLater(scopeKeyOf(ctx), () => false, (fn) => (fire = fn));
    fire();
    expect(taskRows(scopeKeyOf(ctx))).toEqual([]);
  });

  it('copies the full prompts as they would be sent, or the raw text without a video model', async () => {
    const work = await workWith(2);
    const [one, two] = work.shots as [ReturnType<typeof emptyShot>, ReturnType<typeof emptyShot>];
    two.gridPrompt = '';
    expect(await fullImagePrompt(work, one)).toEqual({ text: '镜头 1', toast: '已复制完整出图提示词' });
    const video = await fullVideoPrompt(work, one);
    expect(video.toast).toBe('已复制完整出片提示词');
    expect(video.text).toMatch(/^严格遵循以下正文执行视频生成：.*\n\n镜头 1 推近$/);
    h.config.activeModels = {};
    expect(await fullVideoPrompt(work, one)).toEqual({ text: '镜头 1 推近', toast: '未配置视频模型，已复制原文' });
    expect(allShotPrompts(work.shots).text).toBe(
      '【镜 #1】\n· 分镜提示词：\n镜头 1\n· 视频提示词：\n镜头 1 推近\n\n──────────\n\n【镜 #2】\n· 分镜提示词：\n镜头 2 推近',
    );
    expect(allShotPrompts([]).toast).toBe('没有分镜可复制');
  });

  it('composing needs an asset image; summaries of local batches', async () => {
    const work = await workWith(1);
    const ctx = { project: work, save: async () => true, toast: () => {} };
    expect(await composeShot(ctx, work.shots[0]!)).toEqual({ ok: false, text: '本镜没有可用资产图，无法拼接' });
    expect(composeCandidates(ctx, work.shots, true)).toEqual([]);
    expect(localBatchSummary(ctx, 'compose', 3)).toBe('当前分集将拼接 3 个镜头（本地串行执行，已拼接过的默认跳过）。');
    expect(localBatchSummary(ctx, 'upscale', 2, { size: '4k', accelerate: true, concurrency: 5 })).toBe(
      '当前分集将超分 2 个有视频镜头（4k · 加速，并发 5 个，逐镜自动探测视频真实时长；无视频镜头不计数）。',
    );
  });

  it('a comic work makes no video batch; panel texts and upscale durations', async () => {
    const work = await workWith(1);
    work.productType = 'comic';
    const toasts: string[] = [];
    expect(await runShotBatch({ project: work, save: async () => true, toast: (t) => void toasts.push(t) }, 'video', work.shots)).toBe(0);
    expect(toasts).toEqual(['漫画产线不生成视频：漫画只产出静态页面画面']);
    const rows = Array.from({ length: 23 }, (_, i) => ({ id: `image:${i}`, shotId: `${i}`, no: i + 1, kind: 'image' as const, status: i < 2 ? ('success' as const) : ('pending' as const), message: '' }));
    const section = panelSection(rows, 'image', true);
    expect(section).toMatchObject({ title: '画面任务', total: 23, finished: 2, more: '仅显示前 20 个任务 / 共 23 个' });
    expect(section.rows[0]!.label).toBe('成功');
    expect(panelSection([], 'video', false).empty).toBe('暂无任务');
    expect(panelProgress({ busy: false, done: 0, total: 0 }, rows)).toEqual({ done: 2, total: 23 });
    expect([7.6, 0.2, 4.5].map(upscaleDuration)).toEqual([8, 1, 5]);
  });
});
