import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import { useConfigStore } from '@/shell/configStore';
import * as toasts from '@/shell/toasts';
import {
  defaultRunAt,
  dueSplit,
  episodeLabel,
  friendlyTime,
  isRetryableError,
  parseInputValue,
  retryDelayMs,
  runOutcome,
  selectShots,
  statusLabel,
  toInputValue,
} from './scheduleRules';
import { INTERRUPTED_TEXT, MISSED_TEXT, configureScheduledBatch, useScheduledBatchStore, type ScheduleRunner } from './scheduledBatchStore';

const T0 = new Date(2026, 11, 14, 9, 30).getTime();
const MIN = 60_000;

const sched = (id: string, lateMin: number, extra: Partial<ScheduledBatch> = {}): ScheduledBatch => ({
  id,
  runAt: T0 - lateMin * MIN,
  projectId: 'p1',
  projectName: '作品',
  episodeIds: ['e1'],
  scope: 'todo',
  enabled: true,
  createdAt: 0,
  ...extra,
});

describe('schedule rules', () => {
  it('splits due schedules into one run and the missed ones', () => {
    const list = [sched('late', 6), sched('b', 2), sched('a', 4), sched('off', 1, { enabled: false }), sched('future', -1)];
    const { due, missed, run } = dueSplit(list, T0);
    expect(due.map((s) => s.id)).toEqual(['late', 'a', 'b']);
    expect(missed.map((s) => s.id)).toEqual(['late']);
    expect(run?.id).toBe('a');
    expect(dueSplit([sched('edge', 5)], T0).run?.id).toBe('edge');
  });

  it.each([
    ['', true],
    ['HTTP request timed out', true],
    ['HTTP 401', false],
    ['Unauthorized', false],
    ['invalid API  key', false],
    ['余额不足', false],
    ['Content Filter hit', false],
    ['用户已停止', false],
  ])('retries %j: %s', (text, retry) => {
    expect(isRetryableError(text)).toBe(retry);
  });

  it('waits 10, 20, 40, 80 then 120 s between rounds', () => {
    expect([1, 2, 3, 4, 5, 10].map(retryDelayMs)).toEqual([10_000, 20_000, 40_000, 80_000, 120_000, 120_000]);
  });

  it('formats times for the input and for people', () => {
    expect(toInputValue(T0)).toBe('2026-12-14T09:30');
    expect(parseInputValue('2026-12-14T09:30:00')).toBe(T0);
    expect(parseInputValue('2026-02-30T09:30')).toBeNull();
    expect(parseInputValue('14.12.2026')).toBeNull();
    expect(friendlyTime(T0 + 2 * MIN, T0)).toBe('今天 09:32');
    expect(friendlyTime(new Date(2026, 11, 15, 9, 0).getTime(), T0)).toBe('明天 09:00');
    expect(friendlyTime(new Date(2026, 11, 31, 23, 5).getTime(), T0)).toBe('12-31 23:05');
    expect(friendlyTime(new Date(2027, 0, 2, 9, 30).getTime(), T0)).toBe('2027-01-02 09:30');
    expect(friendlyTime(Number.NaN, T0)).toBe('');
    expect(defaultRunAt(T0 + 1)).toBe(T0 + 35 * MIN);
    expect(defaultRunAt(T0)).toBe(T0 + 30 * MIN);
  });

  it('labels statuses and episodes', () => {
    expect(statusLabel(sched('a', 1), T0)).toEqual({ key: 'due', text: '等待执行', tone: 'run' });
    expect(statusLabel(sched('a', -1), T0).text).toBe('待执行');
    expect(statusLabel(sched('a', -1, { enabled: false }), T0).key).toBe('disabled');
    expect(statusLabel(sched('a', 1, { lastStatus: 'missed' }), T0)).toEqual({ key: 'missed', text: '已错过', tone: 'warn' });
    const eps = [
      { id: 'e2', index: 2, title: '' },
      { id: 'e1', index: 1, title: '开端' },
      { id: 'e3', index: 3, title: '三' },
      { id: 'e4', index: 4, title: '四' },
    ];
    expect(episodeLabel(eps, ['e2', 'e1'])).toBe('开端、第 2 集');
    expect(episodeLabel(eps, ['e4', 'e3', 'e2', 'e1'])).toBe('开端、第 2 集、三 等 4 集');
    expect(episodeLabel(eps, ['gone', 'x'])).toBe('2 集');
  });

  it('selects prompted shots per episode, the first episode taking loose shots', () => {
    const shots = [
      { id: 'a', episodeId: 'e1', content: 'x' },
      { id: 'b', content: 'loose' },
      { id: 'c', episodeId: 'e2', content: 'y', videoKey: 'v' },
      { id: 'd', episodeId: 'e2', content: '  ' },
      { id: 'e', episodeId: 'e2', content: 'z' },
    ];
    const work = { shots, episodes: [{ id: 'e2', index: 2 }, { id: 'e1', index: 1 }] };
    expect(selectShots(work, ['e2', 'e1'], 'todo').map((s) => s.id)).toEqual(['e', 'a', 'b']);
    expect(selectShots(work, ['e2'], 'all').map((s) => s.id)).toEqual(['c', 'e']);
    expect(selectShots({ shots }, ['zz'], 'all').map((s) => s.id)).toEqual(['a', 'b', 'c', 'e']);
  });

  it('words the outcome of a run', () => {
    const base = { stopped: false, ok: 0, fail: 0, rounds: 0, notRetryable: 0, saveFailed: 0, skippedEpisodes: 0, alreadyGenerating: 0 };
    expect(runOutcome({ ...base, ok: 4, rounds: 2 })).toEqual({ status: 'done', message: '全部完成：4 项（重试 2 轮后成功）' });
    expect(runOutcome({ ...base, ok: 3, fail: 2, rounds: 10, notRetryable: 1, saveFailed: 1, skippedEpisodes: 1, alreadyGenerating: 2 })).toEqual({
      status: 'failed',
      message: '成功 3，失败 2（已重试 10 轮）；1 项为配置/权限错误，未重试；1 项已生成但保存失败；跳过 1 集（已有批量）；2 镜已在生成中，未重复提交',
    });
    expect(runOutcome({ ...base, skippedEpisodes: 1 }).message).toBe('目标分集已有批量在跑，本次未执行');
    expect(runOutcome({ ...base, stopped: true, ok: 1 }).message).toBe('已停止（成功 1，失败 0）');
  });
});

describe('scheduled batch store', () => {
  const fixture = useTestHost({ scope: 'file' });
  let now = T0;
  let ticker: (() => void) | null = null;
  let awake: boolean[] = [];
  let runs: string[] = [];
  let runner: ScheduleRunner = async (s) => {
    runs.push(s.id);
    return { status: 'done', message: '全部完成：1 项' };
  };
  const toastsSeen: string[] = [];

  beforeEach(() => {
    setActivePinia(createPinia());
    now = T0;
    awake = [];
    runs = [];
    toastsSeen.length = 0;
    vi.spyOn(toasts, 'notify').mockImplementation((m) => void toastsSeen.push(m));
    configureScheduledBatch({
      now: () => now,
      setInterval: (fn) => ((ticker = fn), 1),
      clearInterval: () => (ticker = null),
      // The real host command, recorded on the way.
      keepAwake: (on) => (awake.push(on), invoke('set_schedule_keep_awake', { enabled: on })),
      runner: (s, c) => runner(s, c),
    });
    void fixture;
  });

  const storeWith = (list: ScheduledBatch[]) => {
    useConfigStore().apply({ scheduledVideoBatches: list });
    return useScheduledBatchStore();
  };

  it('runs a 4-minute-late schedule and marks a 6-minute-late one missed', async () => {
    const store = storeWith([sched('six', 6), sched('four', 4)]);
    store.init();
    expect(ticker).not.toBeNull();
    await store.tick();
    expect(runs).toEqual(['four']);
    const byId = Object.fromEntries(store.schedules.map((s) => [s.id, s]));
    expect(byId.six).toMatchObject({ enabled: false, lastStatus: 'missed', lastMessage: MISSED_TEXT });
    expect(byId.four).toMatchObject({ enabled: false, lastStatus: 'done', lastMessage: '全部完成：1 项', lastRunAt: T0 });
    expect(toastsSeen).toContain('定时任务「作品」已错过（超过 5 分钟宽限），请重新安排');
    expect(toastsSeen).toContain('定时任务完成：全部完成：1 项');
    // Nothing waits any more: keep-awake went on, then off.
    expect(awake).toEqual([true, false]);
    store.dispose();
    expect(awake.at(-1)).toBe(false);
  });

  it('runs two schedules due together one tick after the other', async () => {
    const store = storeWith([sched('b', 1), sched('a', 2)]);
    await store.tick();
    now += 10_000;
    await store.tick();
    expect(runs).toEqual(['a', 'b']);
  });

  it('turns a run cut off by closing into a failure and remembers its episodes', () => {
    const store = storeWith([sched('r', 1, { lastStatus: 'running', episodeIds: ['e1', 'e2'] }), sched('ok', -10)]);
    store.init();
    expect(store.schedules[0]).toMatchObject({ lastStatus: 'failed', enabled: false, lastMessage: INTERRUPTED_TEXT });
    expect([...store.interrupted.get('p1')!]).toEqual(['e1', 'e2']);
    store.init(); // a second call does nothing
    store.dispose();
  });

  it('records a thrown failure and refuses to re-arm a past time', async () => {
    runner = async () => {
      throw new Error('作品打不开（可能已移动、删除或被其它窗口占用）');
    };
    const store = storeWith([sched('x', 1)]);
    await store.tick();
    expect(store.schedules[0]).toMatchObject({ lastStatus: 'failed', lastMessage: '作品打不开（可能已移动、删除或被其它窗口占用）' });
    expect(toastsSeen).toContain('定时任务失败：作品打不开（可能已移动、删除或被其它窗口占用）');
    expect(store.setEnabled('x', true)).toBe(false);
    expect(toastsSeen).toContain('这个时间已经过了，请重新安排一条');
    expect(store.setEnabled('nope', true)).toBe(false);
  });

  it('adds schedules only for a later time with episodes, and finds the next one', () => {
    const store = storeWith([]);
    const add = (runAt: number, episodeIds: string[], projectId = 'p1') =>
      store.addSchedule({ runAt, projectId, projectName: ' 作品 ', episodeIds, scope: 'all' });
    expect(add(now + 1000, ['e1'])).toBeNull();
    expect(add(now + 60 * MIN, [' ', ''])).toBeNull();
    expect(add(now + 60 * MIN, ['e1'], ' ')).toBeNull();
    const later = add(now + 60 * MIN + 0.4, [' e1', 'e1', 'e2'])!;
    const sooner = add(now + 30 * MIN, ['e1'])!;
    expect(later).toMatchObject({ runAt: now + 60 * MIN, projectName: '作品', episodeIds: ['e1', 'e2'], scope: 'all', enabled: true, createdAt: now });
    expect(later.id).toMatch(/^svb_[0-9a-z]+_[0-9a-z]{6}$/);
    expect(store.nextForProject('p1')?.id).toBe(sooner.id);
    store.removeSchedule(sooner.id);
    expect(store.nextForProject('p1')?.id).toBe(later.id);
    expect(awake).toEqual([false, true]);
  });

  it('re-runs a schedule at once and stops only an active run', async () => {
    let stopSeen = false;
    runner = async (_s, control) => {
      store.requestStop();
      stopSeen = control.stopRequested();
      return { status: 'stopped', message: '已停止（成功 0，失败 0）' };
    };
    const store = storeWith([sched('x', 60, { enabled: false, lastStatus: 'missed', lastMessage: MISSED_TEXT })]);
    store.requestStop();
    expect(toastsSeen).toEqual([]);
    await store.retrySchedule('x');
    expect(stopSeen).toBe(true);
    expect(store.schedules[0]).toMatchObject({ runAt: T0, lastStatus: 'stopped', enabled: false });
    expect(toastsSeen.at(-1)).toBe('定时任务已停止：已停止（成功 0，失败 0）');
  });
});
