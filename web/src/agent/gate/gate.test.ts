// The tool gate and the operation ledger.
import { describe, expect, it, vi } from 'vitest';
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { toolText } from '@/pipeline/failures';
import { type ExecMode, type GateInput, type ToolOperation, gateToolCall, inputHash, withLedger } from './index';

const gate = (toolName: string, execMode: ExecMode, over: Partial<GateInput> = {}) =>
  gateToolCall({ sessionId: 's1', toolName, args: {}, execMode, ...over });

const PLAN_BLOCK = (name: string) => `当前为「只读 / 规划」模式，不执行「${name}」。如需动手，请把执行模式切到「自动」或「完全」。`;

describe('gateToolCall', () => {
  it.each([
    ['read_file', 'plan', undefined],
    ['ask_user', 'plan', undefined],
    ['update_todos', 'plan', undefined],
    ['write_file', 'plan', PLAN_BLOCK('write_file')],
    ['write_file', 'auto', undefined],
    ['run_terminal', 'full', undefined],
  ] as const)('%s in %s mode', async (tool, mode, reason) => {
    expect(await gate(tool, mode)).toEqual(reason === undefined ? undefined : { block: true, reason });
  });

  it('asks before approval tools in auto mode and words a refusal', async () => {
    const asked: string[] = [];
    const requestApproval = vi.fn(async (_s: string, name: string) => {
      asked.push(name);
      return name === 'run_terminal';
    });
    expect(await gate('run_terminal', 'auto', { requestApproval })).toBeUndefined();
    expect(await gate('mcp__srv__echo', 'auto', { requestApproval })).toEqual({ block: true, reason: '已拒绝执行「mcp__srv__echo」（可切换执行模式或重述需求）。' });
    expect(asked).toEqual(['run_terminal', 'mcp__srv__echo']);
    expect(await gate('run_temp_script', 'auto')).toEqual({ block: true, reason: '工具「run_temp_script」需要审批，但当前没有可用的审批处理器。' });
  });

  it('counts an abort during the approval wait as no and blocks with the abort text', async () => {
    const controller = new AbortController();
    const pending = gate('gen_shot_grid', 'auto', { signal: controller.signal, requestApproval: () => new Promise<boolean>(() => {}) });
    controller.abort();
    expect(await pending).toEqual({ block: true, reason: '工具「gen_shot_grid」执行已中止。' });
  });

  it('treats an active pipeline as full mode except for approval tools', async () => {
    const pipelineMeta = { stage: 'storyboard', mode: 'greenfield' };
    expect(await gate('write_shots', 'plan', { pipelineMeta })).toBeUndefined();
    expect(await gate('gen_shot_grid', 'plan', { pipelineMeta })).toEqual({ block: true, reason: PLAN_BLOCK('gen_shot_grid') });
  });

  it('judges a relayed call by the tool it wraps', async () => {
    const r = await gate('tool', 'full', { productType: 'comic', args: { name: 'gen_shot_video', arguments: { shotId: 1 } } });
    expect(r?.reason).toMatch(/^漫画产线不生成视频/);
    const viaText = await gate('Function_Call', 'plan', { args: JSON.stringify({ name: 'write_file', arguments: { path: 'a' } }) });
    expect(viaText).toEqual({ block: true, reason: PLAN_BLOCK('write_file') });
  });

  it('applies review gates and the pause after a passed stage first', async () => {
    expect(await gate('batch_generate', 'full', { pendingReviewStage: '分镜' })).toEqual({
      block: true,
      reason: '审核门「分镜」未通过，需回炉复审后才能执行 batch_generate。',
    });
    expect((await gate('write_file', 'full', { pipelineAwaitingAdvance: true }))?.reason).toBe(
      '本阶段已通过审核，正在等待系统注入下一阶段指令，暂不继续执行「write_file」。',
    );
    expect(await gate('save_output', 'full', { pipelineAwaitingAdvance: true })).toBeUndefined();
    expect((await gate('batch_generate', 'full', { workPlan: { productType: 'comic' } as never, args: { scope: 'all_media' } }))?.reason).toBe(
      '漫画产线不批量生成视频：请改用 batch_generate(scope=missing_grids) 只补页面画面缺口。',
    );
  });
});

function countingTool(name: string, fail?: Error): AgentTool & { runs: number } {
  const tool = {
    runs: 0,
    name,
    label: name,
    description: '',
    parameters: Type.Object({}),
    async execute(_id: string, args: Record<string, unknown>) {
      tool.runs += 1;
      if (fail) throw fail;
      return toolText(`ran ${JSON.stringify(args)}`, {});
    },
  };
  return tool;
}

function memoryLedger() {
  const records = new Map<string, ToolOperation>();
  return {
    records,
    getOperation: (id: string) => records.get(id),
    saveOperation: (r: ToolOperation) => void records.set(r.executionId, structuredClone(r)),
    findInterruptedOperation: (toolName: string, hash: string) =>
      [...records.values()].find((r) => r.toolName === toolName && r.inputHash === hash && r.status === 'interrupted'),
  };
}

describe('operation ledger', () => {
  it('hashes arguments independently of key order and refuses big integers', () => {
    expect(inputHash('t', { b: 1, a: 2 })).toBe(inputHash('t', { a: 2, b: 1 }));
    expect(inputHash('t', { a: [1, undefined], f: () => 1 })).toBe(inputHash('t', { a: [1, null] }));
    expect(inputHash('t', { a: 1 })).not.toBe(inputHash('u', { a: 1 }));
    expect(() => inputHash('t', { n: 1n })).toThrow('工具参数不能包含 bigint');
  });

  it('answers a replayed call from its record and refuses the same id with other arguments', async () => {
    const store = memoryLedger();
    const tool = countingTool('write_file');
    const wrapped = withLedger(tool, { sessionId: 's1', ...store });
    const first = await wrapped.execute('call-1', { path: 'a', content: 'x' });
    const again = await wrapped.execute('call-1', { content: 'x', path: 'a' });
    expect(again).toEqual(first);
    expect(tool.runs).toBe(1);
    expect(store.records.get('s1:call-1')).toMatchObject({ status: 'finished', attempts: 1, resultPending: true });
    await expect(wrapped.execute('call-1', { path: 'b', content: 'x' })).rejects.toThrow(
      '工具执行 ID 冲突：s1:call-1 对应的工具或参数不一致，已拒绝执行。',
    );
  });

  it('records a failure and refuses to replay it; a started record is never run twice', async () => {
    const store = memoryLedger();
    const wrapped = withLedger(countingTool('write_file', new Error('磁盘已满')), { sessionId: 's1', ...store });
    await expect(wrapped.execute('c', {})).rejects.toThrow('磁盘已满');
    expect(store.records.get('s1:c')).toMatchObject({ status: 'failed', error: '磁盘已满' });
    await expect(wrapped.execute('c', {})).rejects.toThrow('磁盘已满');
    store.records.set('s1:d', { ...store.records.get('s1:c')!, executionId: 's1:d', toolCallId: 'd', status: 'started' });
    await expect(wrapped.execute('d', {})).rejects.toThrow('工具「write_file」已有正在执行记录，禁止用同一执行 ID 并发或重复运行。');
  });

  it('resumes an interrupted read without asking and asks before an interrupted write', async () => {
    for (const [name, retrySafe] of [['read_file', true], ['write_file', false]] as const) {
      const store = memoryLedger();
      const hash = inputHash(name, { path: 'a' });
      store.records.set('s1:old', { executionId: 's1:old', toolCallId: 'old', toolName: name, inputHash: hash, status: 'interrupted', retrySafe, attempts: 1, startedAt: 1 });
      const confirm = vi.fn(() => true);
      const tool = countingTool(name);
      const wrapped = withLedger(tool, { sessionId: 's1', retrySafe, ...store, confirmInterruptedOperation: confirm });
      await wrapped.execute('new', { path: 'a' });
      expect(confirm).toHaveBeenCalledTimes(retrySafe ? 0 : 1);
      expect(tool.runs).toBe(1);
      expect(store.records.get('s1:old')).toMatchObject({ status: 'finished', attempts: 2, toolCallId: 'new' });
    }
    const store = memoryLedger();
    store.records.set('s1:old', { executionId: 's1:old', toolCallId: 'old', toolName: 'write_file', inputHash: inputHash('write_file', {}), status: 'interrupted', retrySafe: false, attempts: 1, startedAt: 1 });
    await expect(withLedger(countingTool('write_file'), { sessionId: 's1', ...store }).execute('x', {})).rejects.toThrow(
      '工具「write_file」上次执行被中断且可能已产生副作用，无法自动重放；请先人工核对产物。',
    );
  });

  it('marks an execution interrupted when finalising fails after the tool succeeded', async () => {
    const store = memoryLedger();
    const wrapped = withLedger(countingTool('save_output'), {
      sessionId: () => 's2',
      ...store,
      beforeFinalize: () => Promise.reject(new Error('项目保存失败')),
    });
    await expect(wrapped.execute('c', {})).rejects.toThrow('项目保存失败');
    expect(store.records.get('s2:c')).toMatchObject({ status: 'interrupted', error: '项目保存失败' });
  });
});
