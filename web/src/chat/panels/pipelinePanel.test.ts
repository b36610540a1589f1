// The pipeline panel over the real chat and interactions stores: the activity
// rules (with an injected clock for the stalled case), the state of a run, its
// steps and track, and the controls that call the store.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { copySteps, PALVO_BUNDLE_STEPS } from '@/pipeline/steps';
import type { PipelineMeta } from '@/pipeline/types';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import type { ChatMessage } from '@/agent/loop/types';
import { makeStore } from '@tests/support/fixtures/chatLoopFixture';
import { useChatInteractionsStore } from '@/agent/interactions';
import type { TodoItem } from '@/agent/subagents/todos';
import PipelinePanel from './PipelinePanel.vue';
import { setPipelinePanelClock } from './pipelineClock';
import { activityOf, panelModel, type ActivityInput } from './pipelineView';

const todo = (id: string, status: TodoItem['status'], content = '写第' + id + '集分镜脚本'): TodoItem => ({ id, content, status });
const assistant = (text: string, calls: Array<[string, 'running' | 'done']> = []): ChatMessage => ({
  id: 'a' + Math.random(),
  role: 'assistant',
  text,
  thinking: '',
  toolCalls: calls.map(([name, status], i) => ({ id: 'c' + i, name, args: {}, status })),
});
const base: ActivityInput = { question: null, approvalTool: null, busy: false, silentMs: 0, messages: [], todos: [] };
const steps = copySteps(PALVO_BUNDLE_STEPS);
const ids = steps.map((s) => s.id).filter((id) => id !== 'handoff_edit' && id !== 'failed');
const run = (stage: string, over: Partial<PipelineMeta> = {}): PipelineMeta => ({ mode: 'import', stage, steps: copySteps(steps), ...over });

afterEach(() => setPipelinePanelClock(null));

describe('activityOf', () => {
  it('applies the first matching rule', () => {
    const user: ChatMessage = { id: 'u', role: 'user', text: '开始' };
    const cases: Array<[Partial<ActivityInput>, string, string]> = [
      [{ question: '  第一集   要几个\n镜头？请按剧情节奏给出一个大概的数字就好  ', busy: true, silentMs: 999_999 }, 'awaiting', '等你回答：第一集 要几个 镜头？请按剧情节奏给出一个大概的…'],
      [{ question: '' }, 'awaiting', '等你回答'],
      [{ approvalTool: 'write_file' }, 'awaiting', '等你回答：批准 '],
      [{ busy: true, silentMs: 120_000 }, 'stalled', '已 2 分钟无响应，可能连接已断 · 点停止可结束本轮'],
      [{ busy: true, silentMs: 119_999 }, 'thinking', '正在思考…'],
      [
        {
          busy: true,
          messages: [assistant('', [['list_dir', 'running']]), user, assistant('', [['read_file', 'running'], ['update_todos', 'running'], ['write_file', 'running'], ['read_file', 'running'], ['glob', 'running'], ['grep', 'done']])],
          todos: [todo('1', 'completed'), todo('2', 'pending')],
        },
        'running',
        ' 等 3 项 · 1/2',
      ],
      [{ busy: true, todos: [todo('1', 'in_progress')] }, 'thinking', '进行中：写第1集分镜脚本'],
      [{ busy: true, messages: [user, assistant('好的')] }, 'thinking', '正在回复…'],
      [{ todos: [todo('1', 'completed'), todo('2', 'in_progress')] }, 'paused', '已暂停：写第2集分镜脚本'],
      [{ todos: [todo('1', 'completed'), todo('2', 'pending'), todo('3', 'pending')] }, 'paused', '待继续 · 剩 2 项'],
      [{ todos: [todo('1', 'completed'), todo('2', 'cancelled')] }, 'idle', '任务已完成'],
      [{}, 'idle', '空闲'],
    ];
    for (const [over, kind, text] of cases) {
      const a = activityOf({ ...base, ...over });
      expect(a.kind, JSON.stringify(over).slice(0, 60)).toBe(kind);
      if (kind === 'running' || kind === 'awaiting' && over.approvalTool) expect(a.text.endsWith(text) || a.text.startsWith(text)).toBe(true);
      else expect(a.text).toBe(text);
      expect(a.spinning).toBe(kind === 'running' || kind === 'thinking');
    }
  });
});

describe('panelModel', () => {
  const idle = activityOf(base);
  it('places the track and names the stage', () => {
    const mid = panelModel({ meta: run(ids[1]!), attachable: null, busy: true, retryPending: false, generation: null, activity: idle });
    expect(mid.track).toBeCloseTo((1.6 / ids.length) * 100);
    expect(mid.stageText).toBe(steps.find((s) => s.id === ids[1])!.label + ' · 2/' + ids.length);
    expect(mid.steps.map((s) => s.status).slice(0, 3)).toEqual(['done', 'running', 'pending']);
    const off = panelModel({ meta: run('not_a_step'), attachable: null, busy: false, retryPending: false, generation: null, activity: idle });
    expect([off.track, off.state]).toEqual([8, 'paused']);
    const noTable = panelModel({ meta: { mode: 'import', stage: 'script_adapt' }, attachable: null, busy: false, retryPending: false, generation: null, activity: idle });
    expect(noTable.steps.map((s) => s.id)).toEqual(['episode_plan', 'script_adapt', 'assets_extract', 'storyboard_bundle']);
  });

  it('offers the buttons of each state', () => {
    const buttons = (meta: PipelineMeta, skipped = 0) =>
      panelModel({ meta, attachable: null, busy: false, retryPending: false, generation: skipped ? { stage: '', executorActive: false, hasMemory: true, remaining: 0, assetMissing: 0, pageMissing: 0, cap: 0, skipped } : null, activity: idle }).buttons.map((b) => b.text);
    expect(buttons(run(ids[0]!))).toEqual(['继续', '跳过', '人工确认']);
    expect(buttons(run(ids[0]!, { error: '网络断开' }))).toEqual(['继续', '重试', '跳过', '人工确认']);
    expect(buttons(run('failed', { failedStage: ids[2] }))).toEqual(['重试', '跳过']);
    expect(buttons(run('failed'))).toEqual(['重试']);
    expect(buttons(run('handoff_edit'), 3)).toEqual(['补齐待补项（3 项）']);
    const failed = panelModel({ meta: run('failed', { failedStage: ids[2], error: '额度不足' }), attachable: null, busy: false, retryPending: false, generation: null, activity: idle });
    expect([failed.title, failed.tooltip, failed.stageText]).toEqual(['流水线失败 · 产物不丢', '额度不足', '停在「' + steps.find((s) => s.id === ids[2])!.label + '」']);
    const done = panelModel({ meta: { ...run(ids[1]!), mode: 'edit' }, attachable: null, busy: false, retryPending: false, generation: null, activity: idle });
    expect([done.title, done.track, done.stageText]).toEqual(['流水线已完成 · 改稿模式', 100, ids.length + '/' + ids.length]);
  });
});

describe('PipelinePanel', () => {
  it('shows a busy session silent for two minutes as stalled, and the stage list of its run', async () => {
    const { store } = makeStore();
    const s = store.state(store.activeId);
    s.busy = true;
    s.lastEventAt = 1_000;
    s.pipelineMeta = run(ids[1]!);
    let now = 1_000 + 60_000;
    setPipelinePanelClock(() => now);
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const w = mount(PipelinePanel, { props: { line: 'workspace' } });
    expect(w.get('[role="status"]').text()).toBe('正在思考…');
    expect(w.findAll('.pp-step').map((e) => e.attributes('data-status')).slice(0, 3)).toEqual(['done', 'running', 'pending']);
    expect(w.find('[role="progressbar"]').exists()).toBe(true);
    expect(w.findAll('button[data-action]').every((b) => b.attributes('disabled') !== undefined)).toBe(true);
    now = 1_000 + 120_000;
    vi.advanceTimersByTime(1_000);
    vi.useRealTimers();
    await flushPromises();
    expect(w.get('.pipeline-panel').attributes('data-activity')).toBe('stalled');
    expect(w.get('[role="status"]').text()).toBe('已 2 分钟无响应，可能连接已断 · 点停止可结束本轮');
    w.unmount();
  });

  it('calls the store from its controls; skipping asks first', async () => {
    const { store } = makeStore();
    const s = store.state(store.activeId);
    s.pipelineMeta = run(ids[0]!);
    const spies = {
      continuePipeline: vi.spyOn(store.driver, 'continuePipeline').mockResolvedValue(),
      skipPipelineStage: vi.spyOn(store.driver, 'skipPipelineStage').mockResolvedValue(),
      confirmPipelineStage: vi.spyOn(store.driver, 'confirmPipelineStage').mockResolvedValue(),
    };
    const w = mount(PipelinePanel);
    expect(w.get('.pipeline-panel').attributes('data-state')).toBe('paused');
    await w.get('[data-action="continue"]').trigger('click');
    await w.get('[data-action="confirm"]').trigger('click');
    await w.get('[data-action="skip"]').trigger('click');
    await flushPromises();
    expect(dialogSlot.value?.message).toBe('跳过后将直接进入下一阶段，当前阶段不会再自动补齐。确认跳过？');
    dialogSlot.value!.resolve(false);
    dialogSlot.value = null;
    await flushPromises();
    expect(spies.skipPipelineStage).not.toHaveBeenCalled();
    await w.get('[data-action="skip"]').trigger('click');
    await flushPromises();
    dialogSlot.value!.resolve(true);
    dialogSlot.value = null;
    await flushPromises();
    expect([spies.continuePipeline, spies.confirmPipelineStage, spies.skipPipelineStage].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);

    // A pending question wins over everything else.
    const asks = useChatInteractionsStore();
    void asks.requestAsk(store.activeId, '用哪一版剧本？').catch(() => undefined);
    await flushPromises();
    expect(w.get('[role="status"]').text()).toBe('等你回答：用哪一版剧本？');
    asks.cancel(store.activeId);
    w.unmount();
  });
});
