// @vitest-environment node
// Sub-agents with scripted workers, the task list and the relay tools.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Type } from 'typebox';
import {
  SubagentManager,
  applyTodos,
  createSubagentTools,
  updateTodosTool,
  withRelayTools,
  type SubagentWorker,
  type TodoItem,
  type WorkerOutcome,
} from './index';
import type { AgentTool } from '@/pipeline/toolContract';

const text = (r: { content: { type: string; text?: string }[] }) => (r.content[0] as { text: string }).text;

/** A worker whose runs finish when the test says so. */
function scripted() {
  const runs: { task: string; finish: (o: WorkerOutcome) => void; fail: (e: Error) => void }[] = [];
  const workers: SubagentWorker[] = [];
  const factory = vi.fn(() => {
    const w: SubagentWorker = {
      run: (task) => new Promise<WorkerOutcome>((finish, fail) => runs.push({ task, finish, fail })),
      steer: vi.fn(),
      followUp: vi.fn(),
      interrupt: vi.fn(),
      dispose: vi.fn(),
    };
    workers.push(w);
    return w;
  });
  return { runs, workers, factory };
}

let seq = 0;
function setup(profile: 'general' | 'production-readonly' = 'general') {
  const s = scripted();
  const onChange = vi.fn();
  const manager = new SubagentManager({ workerFactory: s.factory, onChange, idFactory: () => `a${++seq}`, now: () => 1000 + seq });
  const tools = Object.fromEntries(
    createSubagentTools(manager, () => ({ parentSessionId: 'sess', profile, cwdPath: '/w', projectId: 'p1' })).map((t) => [t.name, t]),
  ) as Record<string, AgentTool>;
  const spawn = (task: string, access?: string) => tools.spawn_agent!.execute(`call-${task}`, { task, access });
  return { ...s, manager, tools, spawn, onChange };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.useRealTimers());

describe('SubagentManager limits', () => {
  it('refuses a fourth concurrent run, a second writer and a thirteenth record', async () => {
    const t = setup();
    await t.spawn('一', 'write');
    await expect(t.spawn('二', 'write')).rejects.toThrow('当前已有一个写子代理在运行；请等待或中止它后再派新的写子代理');
    await t.spawn('二');
    const third = await t.spawn('三');
    expect(text(third)).toContain('子代理已启动：\na3 · worker-3 · 运行中\n权限：只读\n任务：三');
    await expect(t.spawn('四')).rejects.toThrow('子代理并发上限为 3，请先等待或中止现有任务');
    expect(t.manager.parentToolBlockReason('write_file')).toBe('子代理运行期间主代理不得执行「write_file」；请先等待或中止子代理，避免并发读写冲突。');
    expect(t.manager.parentToolBlockReason('read_file')).toBeUndefined();

    for (const r of t.runs) r.finish({ result: 'ok' });
    await settle();
    for (let i = 4; i <= 12; i++) {
      await t.spawn(`任务${i}`);
      t.runs.at(-1)!.finish({ result: 'ok' });
      await settle();
    }
    await expect(t.spawn('十三')).rejects.toThrow('当前会话最多保留 12 个子代理，请新建会话后继续');
  });

  it('ignores the late result of an interrupted run', async () => {
    const t = setup();
    await t.spawn('慢任务');
    const id = t.manager.list()[0]!.id;
    const r = await t.tools.interrupt_agent!.execute('c', { agentId: id });
    expect(text(r)).toBe(`子代理 worker-1（${id}）状态：已中止`);
    const before = t.manager.get(id);
    t.runs[0]!.finish({ result: '迟到的结果' });
    await settle();
    expect(t.manager.get(id)).toEqual(before);
    expect(before).toMatchObject({ status: 'interrupted', error: '已由主代理中止' });
    expect(t.workers[0]!.dispose).toHaveBeenCalled();
  });

  it('records failures, restarts with a follow-up and serialises the runs', async () => {
    const t = setup();
    await t.spawn('任务');
    const id = t.manager.list()[0]!.id;
    t.runs[0]!.fail(new Error('模型超时'));
    await settle();
    expect(t.manager.get(id)).toMatchObject({ status: 'failed', error: '模型超时' });
    await expect(t.tools.send_message!.execute('c', { agentId: id, message: '补充' })).rejects.toThrow('当前不是运行状态');
    await t.tools.followup_task!.execute('c', { agentId: id, message: '再来' });
    expect(t.manager.get(id)).toMatchObject({ status: 'running' });
    expect(t.manager.get(id)!.error).toBeUndefined();
    await settle();
    t.runs[1]!.finish({ result: '完成', artifactPath: 'outputs/草稿.json' });
    await settle();
    expect(t.manager.get(id)).toMatchObject({ status: 'completed', result: '完成', artifactPath: 'outputs/草稿.json' });
    expect(t.onChange.mock.calls.at(-1)![1]).toEqual({ immediate: true });
  });

  it('waits at most 60 s even when asked for longer', async () => {
    vi.useFakeTimers();
    const t = setup();
    await t.spawn('长任务');
    let done = false;
    const waiting = t.tools.wait_agent!.execute('c', { timeoutMs: 120_000 }).then((r) => ((done = true), r));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(text(await waiting)).toContain('· 运行中');
  });

  it('hands finished drafts out one at a time to a production conversation', async () => {
    const t = setup('production-readonly');
    await t.spawn('产品A');
    await t.spawn('产品B');
    t.runs[1]!.finish({ result: 'ok', artifactPath: 'outputs/06_广告部/06_产品草稿/B.json' });
    await settle();
    const first = text(await t.tools.wait_agent!.execute('c', {}));
    expect(first.startsWith('【新完成】a')).toBe(true);
    expect(first).toContain('请 read_file `outputs/06_广告部/06_产品草稿/B.json`，只审脚本');
    const second = text(await t.tools.wait_agent!.execute('c', { timeoutMs: 0 }));
    expect(second).toBe('子代理仍在运行：worker-1。请再次 wait_agent，不要读未完成的草稿。');
    t.runs[0]!.finish({ result: 'ok' });
    await settle();
    expect(text(await t.tools.wait_agent!.execute('c', {}))).toContain('子代理已结束但没有草稿路径');
    expect(text(await t.tools.wait_agent!.execute('c', {}))).toBe('全部子代理已交付，没有新草稿。请确认每条广告都已 commit_ecom_draft 进生成区。');
  });

  it('restores stored records, marking a running one interrupted and dropping invalid ones', () => {
    const t = setup();
    const base = { parentSessionId: 's', parentToolCallId: 'c', name: 'n', task: 't', profile: 'general', createdAt: 1, updatedAt: 2, logs: [] };
    t.manager.restore([
      { ...base, id: 'x', status: 'running', toolOperations: [{ executionId: 'e', toolName: 'read_file', status: 'started', retrySafe: true, startedAt: 1 }] },
      { ...base, id: 'x', status: 'completed' },
      { ...base, id: 'y', status: 'done' },
      { ...base, id: 'z', status: 'completed', createdAt: 1e16 },
    ]);
    const list = t.manager.list();
    expect(list.map((r) => r.id)).toEqual(['x']);
    expect(list[0]).toMatchObject({ status: 'interrupted', error: '应用重启时任务仍未完成，已标记为中止' });
    expect(list[0]!.toolOperations[0]!.status).toBe('interrupted');
  });
});

describe('update_todos', () => {
  const cur: TodoItem[] = [
    { id: 't1', content: '一', status: 'completed' },
    { id: 't2', content: '二', status: 'pending' },
  ];
  it.each([
    ['replace numbers items and drops those without content', [{ content: 'a' }, { status: 'pending' }, { content: 'b', status: 'done' }], false, [
      { id: 't1', content: 'a', status: 'pending' },
      { id: 't2', content: 'b', status: 'pending' },
    ]],
    ['merge changes only the named item and appends new ones', [{ id: 't2', status: 'completed' }, { content: '新任务' }], true, [
      cur[0],
      { id: 't2', content: '二', status: 'completed' },
      { id: 't3', content: '新任务', status: 'pending' },
    ]],
  ])('%s', (_name, given, merge, want) => {
    expect(applyTodos(cur, given, merge)).toEqual(want);
  });

  it('shows the list and warns about several items in progress', async () => {
    let list: TodoItem[] = [];
    const tool = updateTodosTool({ getTodos: () => list, setTodos: (l) => (list = l) });
    const r = await tool.execute('c', { todos: [{ content: '甲', status: 'in_progress' }, { content: '乙', status: 'in_progress' }, { content: '丙', status: 'completed' }] });
    expect(text(r)).toBe('任务清单已更新（完成 1/3）：\n◐ t1 甲\n◐ t2 乙\n✓ t3 丙\n⚠ 当前有 2 条「进行中」，建议同时只保留一条。');
    expect(text(await tool.execute('c', { todos: [] }))).toBe('任务清单已更新（完成 0/0）：\n（清单已清空）');
  });
});

describe('relay tools', () => {
  const echo: AgentTool = {
    name: 'save_output',
    label: 'x',
    description: 'x',
    parameters: Type.Object({}),
    execute: async (id, params) => ({ content: [{ type: 'text', text: `${id}:${JSON.stringify(params)}` }], details: {} }),
  };
  const tools = Object.fromEntries(withRelayTools([echo]).map((t) => [t.name, t]));

  it('runs the wrapped tool with arguments given as JSON text', async () => {
    const args = JSON.stringify({ name: 'save_output', arguments: JSON.stringify({ step: '分镜' }) });
    expect(text(await tools.function!.execute('c9', args as never))).toBe('c9:{"step":"分镜"}');
    expect(text(await tools.tool!.execute('c9', { tool_name: 'save_output', step: '剧本' }))).toBe('c9:{"step":"剧本"}');
  });

  it.each([
    [{ arguments: {} }, '没有名为 tool 的正式工具。必须直接调用工具列表里的英文名（例如 write_story_plan、write_assets、save_output）。当前可用：save_output。'],
    [{ name: 'nope' }, '没有名为 nope 的工具。请改用工具列表里的英文名。当前可用：save_output。'],
  ])('refuses %j', async (args, message) => {
    await expect(tools.tool!.execute('c', args)).rejects.toThrow(message);
  });
});
