// The sub-agent worker factory: each sub-agent gets its own library agent
// (general profile, the parent's current model), file tools bound to its own
// working folder, and a system prompt that keeps it on its task.
import type { Agent } from '@mariozechner/pi-agent-core';
import { gateToolCall, type ExecMode } from '../gate';
import type { ToolOperation } from '../gate/ledger';
import type { SubagentRecord, WorkerFactory, WorkerEvent } from '../subagents/manager';
import { createFileTools } from '../tools';
import type { AgentTool } from '@/pipeline/toolContract';
import { toolDisplayName } from '../tools/displayNames';
import { GENERAL_PROFILE } from '../sessions/profiles';
import { pruneToolOperations, type TranscriptMessage } from '../sessions/runtimeState';
import { createAgent, type AgentFactoryInput } from './factory';
import { errorText } from '@/host';

export const SUBAGENT_NO_ROOT_TEXT = '子代理没有绑定工作目录，已阻止文件和终端操作';
export const SUBAGENT_NO_TEXT = '任务已结束，但子代理未返回文本结果';
const READ_TOOLS = ['list_dir', 'read_file', 'glob', 'grep', 'list_skills', 'read_skill', 'web_search'];
const WRITE_TOOLS = ['write_file', 'str_replace', 'run_terminal'];

export interface WorkerDeps {
  isDesktop(): boolean;
  parentSessionId: string;
  parentBasePrompt(): string;
  parentModel(): AgentFactoryInput['modelRef'];
  parentExecMode(): ExecMode;
  parentReadSkills(): string[];
  /** The session's working root for e-commerce works (empty otherwise). */
  ecomRoot(): Promise<string>;
  /** The parent's own tools (skill and search tools are shared). */
  parentTools(): AgentTool[];
  /** Wraps a tool like the parent's, under the sub-agent's execution prefix, recording into its record. */
  wrap(tool: AgentTool, record: SubagentRecord): AgentTool;
  /** Stores the pruned operations of a finished run and checkpoints the parent. */
  storeOperations(record: SubagentRecord, ops: ToolOperation[]): void;
  /** Saves a product draft for e-commerce works; answers its relative path or null. */
  saveDraft?(record: SubagentRecord, result: string): Promise<string | null>;
  requestApproval?(sessionId: string, tool: string, args: unknown): Promise<boolean> | boolean;
  agentOptions?: Partial<AgentFactoryInput>;
}

export function subagentPrompt(base: string, r: SubagentRecord, followUp = false): string {
  const lines = [
    `你是父代理派出的独立子代理「${r.name}」。只完成父代理交给你的任务，主动使用工具取证并返回简洁、可执行的结果。不要向用户提问，不要切换工作目录，不要创建其他代理。你固定使用派遣时的工作目录，但拥有独立上下文。`,
    '权限：' + (r.access === 'write' ? '可读写文件并运行终端' : '只读，不得修改文件或运行终端'),
    '当前工作目录：' + (r.cwdPath || '未设置'),
    '原始任务：' + r.task,
  ];
  if (followUp) lines.push(r.error ? '此前状态：' + r.error : '此前结果：' + (r.result ?? ''));
  return `${base}\n\n【子代理运行约束】\n${lines.join('\n')}`;
}

const lastAssistantText = (messages: readonly unknown[]): string => {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i] as { role?: string; content?: Array<{ type: string; text?: string }> };
    if (m.role !== 'assistant') continue;
    const t = (m.content ?? []).filter((c) => c.type === 'text').map((c) => c.text ?? '').join('').trim();
    if (t) return t;
  }
  return '';
};

export function createWorkerFactory(deps: WorkerDeps): WorkerFactory {
  return (record: SubagentRecord, sink: (event: WorkerEvent) => void) => {
    let agent: Agent | null = null;
    let unsub: (() => void) | null = null;

    async function root(): Promise<string> {
      if (record.cwdPath) return deps.isDesktop() ? record.cwdPath : 'browser';
      const ecom = await deps.ecomRoot();
      if (ecom) return ecom;
      throw new Error(SUBAGENT_NO_ROOT_TEXT);
    }

    async function ensure(followUp: boolean): Promise<Agent> {
      if (agent) return agent;
      const names = record.access === 'write' ? [...READ_TOOLS, ...WRITE_TOOLS] : READ_TOOLS;
      const files = createFileTools({ getWsRoot: root, getProject: () => null, persist: () => {} });
      const shared = deps.parentTools();
      const pick = (n: string) => files.find((t) => t.name === n) ?? shared.find((t) => t.name === n);
      const tools = names.map(pick).filter((t): t is AgentTool => !!t).map((t) => deps.wrap(t, record));
      const made = await createAgent({
        profile: GENERAL_PROFILE,
        tools,
        sessionId: `${deps.parentSessionId}:subagent:${record.id}`,
        modelRef: deps.parentModel(),
        currentModelRef: () => deps.parentModel(),
        messages: [],
        systemPrompt: subagentPrompt(deps.parentBasePrompt(), record, followUp),
        beforeToolCall: async (ctx, signal) =>
          gateToolCall({
            sessionId: deps.parentSessionId,
            toolName: ctx.toolCall.name,
            args: ctx.args,
            execMode: deps.parentExecMode(),
            readSkillPaths: deps.parentReadSkills(),
            requestApproval: deps.requestApproval,
            signal,
          }),
        ...deps.agentOptions,
      });
      if ('error' in made) throw new Error(made.error);
      agent = made.agent;
      unsub = agent.subscribe((e) => {
        if (e.type === 'tool_execution_start') sink({ kind: 'tool', toolName: e.toolName, text: '开始：' + toolDisplayName(e.toolName) });
        else if (e.type === 'tool_execution_end') {
          sink({ kind: 'tool', toolName: e.toolName, text: `${toolDisplayName(e.toolName)}：${e.isError ? '失败' : '完成'}`, isError: e.isError });
        } else if (e.type === 'message_end' && (e.message as { role?: string }).role === 'assistant') {
          const t = lastAssistantText([e.message]);
          if (t) sink({ kind: 'message', text: t });
        }
      });
      return agent;
    }

    return {
      async run(text: string) {
        const a = await ensure(!!record.result || !!record.error);
        let error: string | undefined;
        try {
          await a.prompt(text);
          error = a.state.errorMessage || undefined;
        } catch (e) {
          error = errorText(e);
        } finally {
          const kept = pruneToolOperations(record.toolOperations, a.state.messages as unknown as TranscriptMessage[]);
          deps.storeOperations(record, kept as unknown as ToolOperation[]);
        }
        const result = lastAssistantText(a.state.messages) || (error ? '' : SUBAGENT_NO_TEXT);
        const artifactPath = result && deps.saveDraft ? ((await deps.saveDraft(record, result).catch(() => null)) ?? undefined) : undefined;
        return { result, ...(error ? { error } : {}), ...(artifactPath ? { artifactPath } : {}) };
      },
      steer(text: string) {
        agent?.steer({ role: 'user', content: [{ type: 'text', text }], timestamp: Date.now() });
      },
      followUp(text: string) {
        agent?.followUp({ role: 'user', content: [{ type: 'text', text }], timestamp: Date.now() });
      },
      interrupt() {
        agent?.abort();
      },
      dispose() {
        agent?.abort();
        agent?.clearAllQueues();
        unsub?.();
        agent?.reset();
        agent = null;
        unsub = null;
      },
    };
  };
}

/** Capacity: 3 at a time and 12 in all; an e-commerce brief runs one per product. */
export function subagentCapacity(productCount: number | null): { concurrent: number; total: number } {
  if (productCount === null) return { concurrent: 3, total: 12 };
  const n = Math.max(1, productCount);
  return { concurrent: n, total: Math.max(12, n) };
}

