// Building a session's agent: the skill catalogue, the tools of the
// session's profile (wrapped with recovery, ledger and breaker), the system
// prompt, the gate before every tool call, the sub-agent manager with its
// worker factory, and the hooks the tools call back into the session.
import type { Agent, AgentEvent } from '@mariozechner/pi-agent-core';
import { markRaw } from 'vue';
import { invoke } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import { SAVE_WAIT_MS, saveQueue, workSaveKey } from '@/shell/saveQueue';
import { filterEnabledSkills, formatSkillCatalog, listSkillCatalog } from '@/skills/catalog';
import { productTypeOf, type ProjectRecord } from '@/records/projectRecord';
import { GENERATION_TOOLS, gateToolCall } from '../gate';
import type { ToolOperation } from '../gate/ledger';
import { normalizeProductDraft } from '../outputs/ecomDraft';
import { buildGeneralSystemPrompt, buildProductionSystemPrompt } from '../prompts';
import { SubagentManager } from '../subagents/manager';
import type { TodoItem } from '../subagents/todos';
import type { BundleContract } from '@/works/tools';
import type { AgentTool } from '@/pipeline/toolContract';
import type { ChatCallbacks } from '../loop/chatAgent';
import type { ChatPipelineDriver } from '../loop/driver';
import { profileForLine } from '../sessions/profiles';
import { type TranscriptMessage as TranscriptEntry, lastInputTokens } from '../sessions/runtimeState';
import type { ChatSessionState, SessionModel, ToolCallCard } from '../loop/types';
import { createAgent, type AgentFactoryInput } from './factory';
import type { createMirror } from './mirror';
import { autoReviewDecision, discardArtifact } from './review';
import type { AssemblyServices, ToastKind } from './services';
import { buildSessionTools, type SessionToolHost } from './sessionTools';
import { createWorkerFactory, subagentCapacity } from './subagentWorker';
import type { useWorkingFoldersStore } from './workingFolders';
import { wrapTool } from './wrap';
import { planOf } from '@/records/workPlan';

export interface SessionAgentContext {
  svc: AssemblyServices;
  agentOptions?: Partial<AgentFactoryInput>;
  buildTools?(s: ChatSessionState, host: SessionToolHost): Promise<AgentTool[]>;
  callbacks(): ChatCallbacks;
  driver: ChatPipelineDriver;
  folders: Pick<ReturnType<typeof useWorkingFoldersStore>, 'setAgentCwd'>;
  mirror: ReturnType<typeof createMirror>;
  workOf(s: ChatSessionState): ProjectRecord | null;
  workingRoot(s: ChatSessionState): Promise<string>;
  resolveModel(s: ChatSessionState): SessionModel | null;
  askUser(sessionId: string, question: string, options?: string[]): Promise<string>;
  checkpoint(id: string, immediate: boolean): void;
  toast(text: string, kind: ToastKind): void;
  saveOperation(s: ChatSessionState, op: ToolOperation): void;
  replaceTranscript(s: ChatSessionState, messages: TranscriptEntry[]): void;
  compactionFinished(s: ChatSessionState, before: number, after: number): void;
  quietToast(s: ChatSessionState, text: string, kind: ToastKind): void;
  systemPromptFor(s: ChatSessionState): string;
  onEvent(s: ChatSessionState, agent: Agent, e: AgentEvent): Promise<void> | void;
}

export function createSessionAgentBuilder(ctx: SessionAgentContext) {
  const { svc, driver, folders, mirror, workOf, workingRoot, resolveModel, askUser, checkpoint, toast, saveOperation, replaceTranscript, compactionFinished, quietToast, systemPromptFor, onEvent } = ctx;

function ensureSubagentManager(s: ChatSessionState, work: ProjectRecord | null): SubagentManager {
  const ecom = s.line === 'workspace' && productTypeOf(work) === 'ecom';
  const products = ecom ? (((planOf(work)?.products as unknown[] | undefined) ?? []).length) : null;
  const cap = subagentCapacity(products);
  const factory = createWorkerFactory({
    isDesktop: () => svc.isDesktop(),
    parentSessionId: s.sessionId,
    parentBasePrompt: () => s.systemPromptBase,
    parentModel: () => resolveModel(s),
    parentExecMode: () => s.execMode,
    parentReadSkills: () => [...s.readSkillPaths],
    ecomRoot: async () => (ecom ? workingRoot(s).catch(() => '') : ''),
    parentTools: () => (s.agent?.state.tools as unknown as AgentTool[]) ?? [],
    wrap: (tool, record) =>
      wrapTool(tool, {
        executionPrefix: () => `${s.sessionId}:subagent:${record.id}`,
        operations: () => record.toolOperations,
        saveOperation: (op) => s.subagentManager?.saveToolOperation(record.id, op),
        confirmReplay: ctx.callbacks().requestApproval ? async (_op, name, args) => !!(await ctx.callbacks().requestApproval!(s.sessionId, name, args)) : undefined,
        breaker: s.toolFailureBreaker,
        execMode: () => s.execMode,
      }),
    storeOperations: (record, ops) => {
      s.subagentManager?.replaceToolOperations(record.id, ops);
      checkpoint(s.sessionId, true);
    },
    requestApproval: ctx.callbacks().requestApproval,
    agentOptions: ctx.agentOptions,
    // An e-commerce sub-agent's answer is kept as a product draft in the work's folder.
    saveDraft: ecom
      ? async (record, result) => {
          if (!svc.isDesktop()) return null;
          const root = await workingRoot(s);
          const { rel, body } = normalizeProductDraft(result, record.id);
          await invoke('fs_write_text', { root, rel, content: body });
          return rel;
        }
      : undefined,
  });
  if (!s.subagentManager) {
    s.subagentManager = markRaw(
      new SubagentManager({
        workerFactory: factory,
        maxConcurrent: cap.concurrent,
        maxAgents: cap.total,
        onChange: (list, flags) => {
          s.subagents = list;
          try {
            checkpoint(s.sessionId, flags.immediate);
          } catch (e) {
            console.error('[chatAgent] 子代理状态归档失败：', e);
          }
        },
      }),
    );
    if (s.subagents.length) s.subagentManager.restore(s.subagents.slice(0, 12));
  } else {
    s.subagentManager.updateWorkerFactory(factory);
    s.subagentManager.setCapacity(cap.concurrent, cap.total);
  }
  return s.subagentManager;
}

function toolHost(s: ChatSessionState): SessionToolHost {
  const profile = profileForLine(s.line);
  const work = workOf(s);
  const ecomProduction = s.line === 'workspace' && productTypeOf(work) === 'ecom';
  const manager = profile.id === 'general' || ecomProduction ? ensureSubagentManager(s, work) : null;
  return {
    services: svc,
    profile,
    work: () => workOf(s),
    workingRoot: () => workingRoot(s),
    askUser: (q, o) => askUser(s.sessionId, q, o),
    autoReview: (input) =>
      autoReviewDecision(input, {
        pipelineMode: driver.isActive(s) ? String(s.pipelineMeta?.mode ?? 'off') : 'off',
        execMode: s.execMode,
        minScore: planOf(workOf(s))?.reviewMinScore as number | undefined,
      }),
    onReviewResult: async (pass, stage, artifact) => {
      s.pendingReviewStage = pass ? '' : stage;
      if (driver.isActive(s)) s.pipelineAwaitingAdvance = pass;
      if (!pass && artifact && svc.isDesktop()) {
        const root = await workingRoot(s).catch(() => '');
        if (root) await discardArtifact(root, artifact, new Date(svc.now()));
      }
    },
    pipelineMode: () => (s.pipelineMeta ? String(s.pipelineMeta.mode) : 'off'),
    pipelineMeta: () => s.pipelineMeta,
    latestUserMessage: () => {
      for (let i = s.messages.length - 1; i >= 0; i--) if (s.messages[i]!.role === 'user') return s.messages[i]!.text;
      return '';
    },
    getTodos: () => s.todos,
    setTodos: (list: TodoItem[]) => {
      s.todos = list;
      checkpoint(s.sessionId, false);
    },
    setFolderCwd: (p) => {
      folders.setAgentCwd(p);
      s.cwdPath = p;
    },
    openWorkAsCwd: async (name) => {
      const entry = svc.works().find((w) => w.name === name && !w.draft);
      if (!entry) return null;
      const root = await svc.workRoot(entry);
      folders.setAgentCwd(root, entry.name);
      s.cwdPath = root;
      return { root, name: entry.name };
    },
    approveFolder: async (p) => !!(await ctx.callbacks().requestApproval?.(s.sessionId, 'open_folder', { path: p })),
    skillEpoch: () => s.skillContextEpoch,
    bundleContract: () => (s.bundleTemplateContext as BundleContract | null) ?? null,
    keepBundleContract: (contract, employee) => {
      s.bundleTemplateContext = contract;
      s.bundleTemplateRefKey = employee;
    },
    employeeStageContext: () => s.employeeStageContext,
    afterWrite: (w, change) => {
      if (svc.isDesktop()) mirror.changed(w, change);
    },
    afterStoryPlan: (w, plan) => {
      const total = (plan as { sourceChars?: number } | null)?.sourceChars ?? 0;
      if (svc.isDesktop()) void mirror.storyPlanWritten(w, plan as never, total);
    },
    subagents: manager,
    subagentContext: () => ({
      parentSessionId: s.sessionId,
      profile: productTypeOf(workOf(s)) === 'ecom' ? 'production-readonly' : 'general',
      cwdPath: s.cwdPath,
      projectId: workOf(s)?.id ?? '',
    }),
    ecomProduction,
    generationHooks: {
      onTip: (text) => {
        if (text) toast(text, 'info');
      },
      onShotStat: (shotId, text) => {
        const card = runningCard(s, GENERATION_TOOLS);
        if (card) card.progress = text ? `${shotId}：${text}` : '';
      },
    },
  };
}

function runningCard(s: ChatSessionState, names: readonly string[]): ToolCallCard | undefined {
  for (let i = s.messages.length - 1; i >= 0; i--) {
    const m = s.messages[i]!;
    if (m.role !== 'assistant') continue;
    const card = [...m.toolCalls].reverse().find((c) => c.status === 'running' && names.includes(c.name));
    if (card) return card;
  }
  return undefined;
}

async function skillCatalogue(s: ChatSessionState): Promise<string> {
  if (!svc.isDesktop()) return '';
  try {
    const cfg = svc.config();
    const roots = await svc.skillRoots(cfg.systemSkillsEnabled);
    return formatSkillCatalog(filterEnabledSkills(await listSkillCatalog(roots), cfg.enabledSystemSkills));
  } catch (e) {
    toast('技能清单加载失败，本次对话暂不含技能目录：' + humanizeError(e), 'warn');
    return '';
  }
}

async function ensureAgent(s: ChatSessionState): Promise<Agent | null> {
  if (s.agent) return s.agent;
  const profile = profileForLine(s.line);
  const catalogue = await skillCatalogue(s);
  const host = toolHost(s);
  const tools = ctx.buildTools ? await ctx.buildTools(s, host) : await buildSessionTools(host);
  let base = profile.promptKind === 'general' ? buildGeneralSystemPrompt(catalogue) : buildProductionSystemPrompt(catalogue);
  const memory = svc.memory();
  if (memory) {
    const block = await memory.promptBlock().catch(() => '');
    if (block) base = `${base}\n\n${block}`;
  }
  s.systemPromptBase = base;
  const wrapped = tools.map((t) =>
    wrapTool(t, {
      executionPrefix: () => s.sessionId,
      // Stored entries are the gate's own records, read back in their stored shape.
      operations: () => (s.runtime?.toolOperations ?? []) as unknown as ToolOperation[],
      saveOperation: (op) => saveOperation(s, op),
      confirmReplay: ctx.callbacks().requestApproval ? async (_op, name, args) => !!(await ctx.callbacks().requestApproval!(s.sessionId, name, args)) : undefined,
      settleWrites: async () => {
        const work = workOf(s);
        const store = svc.projects();
        if (!work || !store) return;
        await store.persistProject(work);
        await saveQueue.waitSaved(workSaveKey(work.id), SAVE_WAIT_MS);
      },
      breaker: s.toolFailureBreaker,
      execMode: () => s.execMode,
    }),
  );
  const made = await createAgent({
    profile,
    tools: wrapped,
    sessionId: s.sessionId,
    modelRef: resolveModel(s),
    currentModelRef: () => resolveModel(s),
    messages: s.runtime?.messages ?? [],
    systemPrompt: systemPromptFor(s),
    lastInputTokens: () => lastInputTokens(s.usage),
    compactionSettings: () => {
      const c = svc.config();
      return { enabled: c.compactionEnabled, thresholdPercent: c.compactionThresholdPercent };
    },
    compaction: {
      onStart: () => (s.compacting = true),
      onEnd: () => (s.compacting = false),
      onFailed: (e) => {
        s.compacting = false;
        const cut = e.error.length > 120 ? e.error.slice(0, 120) + '…' : e.error;
        quietToast(s, `自动压缩失败（${cut}）。上下文仍在增长：可点输入框 + 号 → 上下文压缩 → 立即压缩，或新开对话。`, 'warn');
      },
      onCompacted: (e, messages) => {
        s.compacting = false;
        replaceTranscript(s, messages);
        compactionFinished(s, e.before, e.after);
        checkpoint(s.sessionId, true);
      },
    },
    beforeToolCall: async (call, signal) => {
      const reason = s.subagentManager?.parentToolBlockReason(call.toolCall.name);
      if (reason) return { block: true, reason };
      const work = workOf(s);
      return gateToolCall({
        sessionId: s.sessionId,
        toolName: call.toolCall.name,
        args: call.args,
        execMode: s.execMode,
        pendingReviewStage: s.pendingReviewStage,
        pipelineAwaitingAdvance: s.pipelineAwaitingAdvance,
        pipelineMeta: s.pipelineMeta,
        productType: work ? productTypeOf(work) : undefined,
        workPlan: planOf(work) ?? null,
        readSkillPaths: s.readSkillPaths,
        requestApproval: ctx.callbacks().requestApproval,
        signal,
      });
    },
    ...ctx.agentOptions,
  });
  if ('error' in made) {
    s.lastAgentError = made.error;
    toast(made.error, 'err');
    return null;
  }
  const agent = markRaw(made.agent);
  s.agent = agent;
  s.unsub = agent.subscribe((e) => onEvent(s, agent, e));
  return agent;
}

  return { ensureAgent };
}
