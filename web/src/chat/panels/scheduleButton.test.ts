// The pipeline panel's scheduled-batch button over the real works and
// schedule stores on the test host: its texts for a plain, a scheduled and a
// running batch, what a press asks for, and no button for comics; and the
// comic lane's wording while the image executor runs.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { configureScheduledBatch, useScheduledBatchStore } from '@/media/schedule/scheduledBatchStore';
import { openWork } from '@tests/support/fixtures/projectToolsFixture';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { makeStore } from '@tests/support/fixtures/chatLoopFixture';
import PipelinePanel from './PipelinePanel.vue';
import { activityOf, panelModel, scheduleButton, type GenerationView } from './pipelineView';

const w = useWorksHost();
const NOW = new Date(2026, 11, 17, 20, 0).getTime();
const realNow = () => Date.now();
afterEach(() => configureScheduledBatch({ now: realNow }));

describe('scheduled-batch button', () => {
  it('words the work\'s batch: plain, next run, running with and without progress', () => {
    const at = (h: number, m: number, day = 17) => new Date(2026, 11, day, h, m).getTime();
    const cases: Array<[Parameters<typeof scheduleButton>[0], string, boolean]> = [
      [{ workId: 'w1', running: false, active: null, next: null, nowMs: NOW }, '定时', false],
      [{ workId: 'w1', running: false, active: null, next: { runAt: at(21, 5) }, nowMs: NOW }, '定时 今天 21:05', false],
      [{ workId: 'w1', running: false, active: null, next: { runAt: at(9, 30, 18) }, nowMs: NOW }, '定时 明天 09:30', false],
      [{ workId: 'w1', running: true, active: null, next: null, nowMs: NOW }, '定时运行中', true],
      [{ workId: 'w1', running: true, active: { projectId: 'w1', done: 3, total: 8 }, next: null, nowMs: NOW }, '定时运行中 3/8', true],
      // Another work's run leaves this work's button at its own schedule.
      [{ workId: 'w1', running: true, active: { projectId: 'w2', done: 3, total: 8 }, next: { runAt: at(21, 5) }, nowMs: NOW }, '定时 今天 21:05', false],
    ];
    for (const [input, text, running] of cases) expect(scheduleButton(input)).toEqual({ text, running });
  });

  it('asks the scheduler for its dialog and opens the workspace; while running it only opens the workspace', async () => {
    configureScheduledBatch({ now: () => NOW });
    makeStore();
    const { record } = await openWork(w, { name: '雪夜来信', episodes: [2] });
    const schedules = useScheduledBatchStore();
    schedules.nowMs = NOW;
    const panel = mount(PipelinePanel, { props: { line: 'workspace' } });
    // An idle session without a run or a schedule shows no panel at all.
    expect(panel.find('.pipeline-panel').exists()).toBe(false);

    const added = schedules.addSchedule({ runAt: NOW + 65 * 60_000, projectId: record.id, projectName: record.name, episodeIds: ['ep1'], scope: 'todo' });
    expect(added).not.toBeNull();
    await flushPromises();
    const button = () => panel.get('button.pp-schedule');
    expect(button().text()).toBe('定时 今天 21:05');
    const before = schedules.openModalRequest;
    await button().trigger('click');
    expect(schedules.openModalRequest).toBe(before + 1);
    expect(panel.emitted('open-workspace')).toHaveLength(1);

    // A run of this work: the button follows its progress and only opens the workspace.
    let finish!: () => void;
    configureScheduledBatch({
      runner: async (_s, control) => {
        control.setActive({ projectId: record.id, projectName: record.name, episodeId: 'ep1', done: 1, total: 4 });
        await new Promise<void>((r) => (finish = r));
        return { status: 'done', message: '完成' };
      },
    });
    const run = schedules.retrySchedule(added!.id);
    await flushPromises();
    expect(button().text()).toBe('定时运行中 1/4');
    await button().trigger('click');
    expect(schedules.openModalRequest).toBe(before + 1);
    expect(panel.emitted('open-workspace')).toHaveLength(2);
    finish();
    await run;
    await flushPromises();
    expect(panel.find('.pipeline-panel').exists()).toBe(false);
    panel.unmount();
  });

  it('offers no scheduled batch for a comic', async () => {
    const { store } = makeStore();
    const { record } = await openWork(w, { name: '漫画甲', line: 'comic' });
    store.state(store.activeId).busy = true;
    const schedules = useScheduledBatchStore();
    schedules.addSchedule({ runAt: Date.now() + 3_600_000, projectId: record.id, projectName: record.name, episodeIds: ['ep1'], scope: 'todo' });
    const panel = mount(PipelinePanel, { props: { line: 'workspace' } });
    expect(panel.find('.pipeline-panel').exists()).toBe(true);
    expect(panel.find('button.pp-schedule').exists()).toBe(false);
    // The same schedule on a work of another line shows the button.
    record.productType = 'palvo';
    await flushPromises();
    expect(panel.get('button.pp-schedule').text()).toMatch(/^定时 /);
    panel.unmount();
  });
});

describe('comic lane text', () => {
  const idle = activityOf({ question: null, approvalTool: null, busy: false, silentMs: 0, messages: [], todos: [] });
  const gen = (over: Partial<GenerationView>): GenerationView => ({
    stage: '', executorActive: false, hasMemory: true, remaining: 0, assetMissing: 0, pageMissing: 0, cap: 60, skipped: 0, ...over,
  });
  const model = (stage: string, g: GenerationView) =>
    panelModel({ meta: { mode: 'import', stage }, attachable: null, busy: false, retryPending: false, generation: g, activity: idle });

  it('shows the running lane with its done/total, else what remains, and the one-click button before any run', () => {
    expect(model('comic_asset_images', gen({ executorActive: true, lane: { done: 3, total: 7 } })).stageText).toBe('资产设定图 · 3/7');
    expect(model('comic_page_images', gen({ executorActive: true, lane: { done: 0, total: 12 } })).stageText).toBe('页面画面 · 0/12');
    expect(model('comic_page_images', gen({ remaining: 5 })).stageText).toBe('待出 5 项');
    const first = model('comic_asset_images', gen({ hasMemory: false, remaining: 9, assetMissing: 4, pageMissing: 5, cap: 30 }));
    expect(first.buttons[0]).toEqual({ action: 'continue', text: '一键出图（资产4+页5，上限30）', primary: true });
    // While the executor runs there is no one-click button, only "继续".
    expect(model('comic_asset_images', gen({ hasMemory: false, executorActive: true })).buttons[0]!.text).toBe('继续');
  });
});
