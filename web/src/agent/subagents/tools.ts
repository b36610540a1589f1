// The six sub-agent tools over a conversation's SubagentManager.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { limitToolOutput, toolText } from '@/pipeline/failures';
import type { SubagentManager, SubagentProfile, SubagentRecord } from './manager';

export interface SubagentToolContext {
  parentSessionId: string;
  profile: SubagentProfile;
  cwdPath: string;
  projectId: string;
}

const STATUS_LABELS: Record<string, string> = { running: '运行中', completed: '已完成', failed: '失败' };
export const statusLabel = (s: string): string => STATUS_LABELS[s] ?? '已中止';

/** The full summary of a record; with `results` its result is included. */
export function fullSummary(r: SubagentRecord, results: boolean): string {
  const lines = [`${r.id} · ${r.name} · ${statusLabel(r.status)}`, `权限：${r.access === 'write' ? '可写' : '只读'}`, `任务：${r.task}`];
  if (results && r.result) lines.push(`结果：${r.result}`);
  if (r.error) lines.push(`错误：${r.error}`);
  return lines.join('\n');
}

export function compactSummary(r: SubagentRecord): string {
  const lines = [`${r.id} · ${r.name} · ${statusLabel(r.status)}`];
  if (r.artifactPath) lines.push(`草稿：${r.artifactPath}`);
  if (r.error) lines.push(`错误：${r.error}`);
  return lines.join('\n');
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function productionWaitText(manager: SubagentManager, got: SubagentRecord[], chosenRunning: boolean): string {
  if (got.length === 0) return '全部子代理已交付，没有新草稿。请确认每条广告都已 commit_ecom_draft 进生成区。';
  const done = got.length === 1 && got[0]!.status !== 'running' ? got[0]! : undefined;
  if (done && !chosenRunning) {
    const lines = [`【新完成】${compactSummary(done)}`];
    lines.push(
      done.artifactPath
        ? `请 read_file \`${done.artifactPath}\`，只审脚本和视频提示词对成片质量、广告效果影响大的问题。`
        : '子代理已结束但没有草稿路径：用 followup_task 只要它按 JSON 草稿格式重交。',
    );
    lines.push('合格：立刻 commit_ecom_draft 把该草稿解析进生成区，禁止自己重写 content。');
    lines.push('局部问题大：followup_task 只列问题点，其余锁定。整份剧情不可拍或不合格：followup_task 要求整份重写并换创意。');
    lines.push('写完或打回后立刻再 wait_agent 审下一份。不要等全部审完再写入。');
    return lines.join('\n');
  }
  void manager;
  return `子代理仍在运行：${got.map((r) => r.name).join('、')}。请再次 wait_agent，不要读未完成的草稿。`;
}

export function createSubagentTools(manager: SubagentManager, getContext: () => SubagentToolContext): AgentTool[] {
  const agentId = Type.String({ description: '子代理 id' });
  return [
    {
      name: 'spawn_agent',
      label: '派遣子代理',
      description: '派一个独立上下文的子代理执行任务（最多 3 个并行，同时只能有 1 个可写）。任务描述要自包含，写清输入、产出与验收标准。',
      parameters: Type.Object({
        task: Type.String({ description: '子代理的完整任务说明' }),
        name: Type.Optional(Type.String({ description: '子代理名称' })),
        access: Type.Optional(Type.Union([Type.Literal('read'), Type.Literal('write')], { description: '默认只读' })),
      }),
      executionMode: 'sequential',
      async execute(toolCallId, params) {
        const ctx = getContext();
        const agent = manager.spawn({
          parentSessionId: ctx.parentSessionId,
          parentToolCallId: toolCallId,
          name: str(params.name).trim() || `worker-${manager.list().length + 1}`,
          task: str(params.task),
          profile: ctx.profile,
          access: params.access === 'write' ? 'write' : 'read',
          cwdPath: ctx.cwdPath,
          projectId: ctx.projectId,
        });
        return toolText(`子代理已启动：\n${fullSummary(agent, false)}\n可继续派遣并行任务，稍后用 wait_agent 收集结果。`, { agent });
      },
    },
    {
      name: 'send_message',
      label: '追加子代理消息',
      description: '给运行中的子代理追加一条指令（加入它当前这一轮）。',
      parameters: Type.Object({ agentId, message: Type.String({ description: '追加的指令' }) }),
      executionMode: 'sequential',
      async execute(_id, params) {
        const agent = await manager.sendMessage(str(params.agentId).trim(), str(params.message));
        return toolText(`消息已发送给 ${agent.name}（${agent.id}）`, { agent });
      },
    },
    {
      name: 'followup_task',
      label: '追加后续任务',
      description: '给子代理安排后续任务：运行中则排队，已结束则在原上下文里继续执行。',
      parameters: Type.Object({ agentId, message: Type.String({ description: '后续任务说明' }) }),
      executionMode: 'sequential',
      async execute(_id, params) {
        const agent = await manager.followUpTask(str(params.agentId).trim(), str(params.message));
        return toolText(`后续任务已交给 ${agent.name}（${agent.id}）`, { agent });
      },
    },
    {
      name: 'interrupt_agent',
      label: '中止子代理',
      description: '中止一个运行中的子代理；它之后返回的结果会被忽略。',
      parameters: Type.Object({ agentId }),
      executionMode: 'sequential',
      async execute(_id, params) {
        const agent = await manager.interrupt(str(params.agentId).trim());
        return toolText(`子代理 ${agent.name}（${agent.id}）状态：${statusLabel(agent.status)}`, { agent });
      },
    },
    {
      name: 'wait_agent',
      label: '等待子代理',
      description: '等待子代理完成并收集结果（最多等 60 秒；超时则返回当前状态，可再次等待）。',
      parameters: Type.Object({
        agentIds: Type.Optional(Type.Array(Type.String(), { description: '要等待的子代理 id；不填为全部' })),
        timeoutMs: Type.Optional(Type.Number({ minimum: 0, maximum: 60_000, description: '等待毫秒数，默认 30000' })),
      }),
      executionMode: 'sequential',
      async execute(_id, params) {
        const ctx = getContext();
        const agentIds = Array.isArray(params.agentIds) ? params.agentIds.map((x) => String(x).trim()).filter(Boolean) : undefined;
        const timeoutMs = typeof params.timeoutMs === 'number' ? params.timeoutMs : undefined;
        if (ctx.profile === 'production-readonly') {
          const agents = await manager.wait({ agentIds, timeoutMs, nextUnconsumed: true });
          const stillRunning = agents.length > 0 && agents.every((a) => a.status === 'running');
          return toolText(limitToolOutput(productionWaitText(manager, agents, stillRunning)), { agents, compact: true });
        }
        const agents = await manager.wait({ agentIds, timeoutMs });
        const text = agents.length ? agents.map((a) => fullSummary(a, true)).join('\n\n') : '当前没有子代理';
        return toolText(limitToolOutput(text), { agents });
      },
    },
    {
      name: 'list_agents',
      label: '列出子代理',
      description: '列出本会话的全部子代理及其状态。',
      parameters: Type.Object({}),
      executionMode: 'sequential',
      async execute() {
        const agents = manager.list();
        if (agents.length === 0) return toolText('当前没有子代理', { agents });
        const compact = getContext().profile === 'production-readonly';
        const text = agents.map((a) => (compact ? compactSummary(a) : fullSummary(a, a.status !== 'running'))).join('\n\n');
        return toolText(limitToolOutput(text), { agents });
      },
    },
  ];
}
