// The schedule dialog over the real scheduled-batch and configuration
// stores and the real host (keep-awake included), on a fixed clock.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import { useConfigStore } from '@/shell/configStore';
import { tip } from '@/shell/controls/tip';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import { emptyShot, type ProjectRecord, type Shot } from '@/records/projectRecord';
import ScheduleVideoBatchModal from './ScheduleVideoBatchModal.vue';
import { configureScheduledBatch, useScheduledBatchStore } from './scheduledBatchStore';

const fixture = useTestHost({ scope: 'file' });
const global = { directives: { tip } };
// 10:07:57 local time.
const NOW = new Date(2026, 11, 14, 10, 7, 57).getTime();
const TOMORROW_9 = new Date(2026, 11, 15, 9, 0, 0).getTime();
const lastToast = () => toastList.at(-1);

beforeEach(() => {
  void fixture;
  setActivePinia(createPinia());
  resetToastsForTest();
  configureScheduledBatch({
    now: () => NOW,
    setInterval: () => 1,
    clearInterval: () => undefined,
    keepAwake: (on) => invoke('set_schedule_keep_awake', { enabled: on }),
  });
});
afterEach(() => {
  document.body.innerHTML = '';
});

const shot = (id: string, episodeId: string, extra: Partial<Shot> = {}): Shot => ({ ...emptyShot(1), id, episodeId, content: '推近', ...extra });

function work(extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return {
    id: 'w1',
    name: '夜航',
    currentEpisodeId: 'e1',
    episodes: [
      { id: 'e1', index: 1, title: '' },
      { id: 'e2', index: 2, title: '归港' },
    ],
    shots: [shot('a', 'e1'), shot('b', 'e1', { videoKey: 'v.mp4' }), shot('c', 'e2'), shot('d', 'e2', { content: ' ' })],
    ...extra,
  } as unknown as ProjectRecord;
}

const open = (w: ProjectRecord | null) => mount(ScheduleVideoBatchModal, { props: { work: w }, attachTo: document.body, global });
const timeInput = (view: ReturnType<typeof open>) => view.find<HTMLInputElement>('input[type="datetime-local"]');
const button = (view: ReturnType<typeof open>, text: string) => view.findAll('button').find((b) => b.text() === text)!;

describe('schedule dialog', () => {
  it('proposes the next 5 minutes after half an hour, refuses 3 s ahead and schedules tomorrow 09:00', async () => {
    const view = open(work());
    expect(timeInput(view).element.value).toBe('2026-12-14T10:40');
    expect(view.text()).toContain('第 1 集待出 1 / 共 2');
    expect(view.text()).toContain('归港待出 1 / 共 1');
    expect(view.find('[data-testid="svb-summary"]').text()).toContain('本次生成1个镜头');
    expect(view.find('.svb-settings').text()).toBe('按生成区当前设置 模型 未选择 · 比例 9:16 · 时长 模型默认 · 清晰度 模型默认 · 并发 5');

    await button(view, '+1 小时').trigger('click');
    expect(timeInput(view).element.value).toBe('2026-12-14T11:07');
    // 10:08:00 is 3 seconds ahead: the store alone would take it, the dialog does not.
    await timeInput(view).setValue('2026-12-14T10:08');
    await view.find('.svb-submit').trigger('click');
    expect(lastToast()).toMatchObject({ msg: '执行时间必须晚于现在', type: 'err' });
    expect(useScheduledBatchStore().schedules).toEqual([]);

    await button(view, '明天 09:00').trigger('click');
    expect(timeInput(view).element.value).toBe('2026-12-15T09:00');
    await view.findAll('.svb-ep input')[1]!.setValue(true);
    await view.find('.svb-scope input[value="all"]').setValue(true);
    expect(view.find('[data-testid="svb-summary"]').text()).toContain('本次生成3个镜头');
    await view.find('.svb-submit').trigger('click');
    expect(lastToast()).toMatchObject({ msg: '已安排：明天 09:00 · 第 1 集、归港', type: 'ok' });
    const [saved] = useScheduledBatchStore().schedules;
    expect(saved).toMatchObject({ runAt: TOMORROW_9, projectId: 'w1', projectName: '夜航', episodeIds: ['e1', 'e2'], scope: 'all', enabled: true });
    expect(useConfigStore().cfg.scheduledVideoBatches).toHaveLength(1);
    expect(view.emitted('close')).toHaveLength(1);
  });

  it.each([
    ['no open work', null, '还没有打开的作品'],
    ['no episodes', work({ episodes: [], currentEpisodeId: '' } as Partial<ProjectRecord>), '至少选择一集'],
    ['nothing left to generate', work({ shots: [shot('b', 'e1', { videoKey: 'v.mp4' })] } as Partial<ProjectRecord>), '所选分集没有需要生成的镜头'],
  ])('refuses with %s', async (_c, w, text) => {
    const view = open(w);
    if (w && !w.episodes?.length) expect(view.text()).toContain('这个作品还没有分集。');
    await view.find('.svb-submit').trigger('click');
    expect(lastToast()).toMatchObject({ msg: text, type: 'err' });
    expect(view.emitted('close')).toBeUndefined();
  });

  it("lists this work's schedules latest first and turns them off, on and away", async () => {
    const rec = (id: string, runAt: number, extra: Partial<ScheduledBatch> = {}): ScheduledBatch => ({
      id,
      runAt,
      projectId: 'w1',
      projectName: '夜航',
      episodeIds: ['e2'],
      scope: 'todo',
      enabled: true,
      createdAt: NOW,
      ...extra,
    });
    useConfigStore().apply({
      scheduledVideoBatches: [
        rec('missed', NOW - 3_600_000, { enabled: false, lastStatus: 'missed', lastMessage: '到点时软件未运行，已错过（不自动补跑，避免意外扣费）' }),
        rec('later', TOMORROW_9),
        rec('other', TOMORROW_9, { projectId: 'w2' }),
      ],
    });
    const view = open(work());
    const items = () => view.findAll('.svb-item');
    expect(items().map((i) => i.attributes('data-id'))).toEqual(['later', 'missed']);
    expect(items()[0]!.text()).toContain('明天 09:00归港 · 只跑未出片待执行');
    expect(items()[1]!.text()).toContain('已错过');
    expect(items()[1]!.text()).toContain('补跑');
    expect(view.text()).toContain('其它作品还有 1 条定时任务，到点仍会执行。');

    await items()[0]!.findAll('button').find((b) => b.text() === '停用')!.trigger('click');
    expect(items()[0]!.text()).toContain('已关闭');
    await items()[0]!.findAll('button').find((b) => b.text() === '启用')!.trigger('click');
    expect(items()[0]!.text()).toContain('待执行');
    await items()[1]!.findAll('button').find((b) => b.text() === '删除')!.trigger('click');
    await flushPromises();
    expect(items().map((i) => i.attributes('data-id'))).toEqual(['later']);
    expect(useScheduledBatchStore().schedules.map((s) => s.id)).toEqual(['later', 'other']);
  });
});
