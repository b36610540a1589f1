// The chatAgent store: runs the agent of every open conversation. One state
// per session; a user's message becomes a model turn of the library agent,
// its events become the visible messages and tool cards, guards stop
// runaway tool loops, transient failures retry on the fixed back-off, the
// context is compacted when it grows, and every step that changes the
// agent's state asks the view to checkpoint the session. The working
// folders (`assembly/workingFolders.ts`) and the view's requests
// (`viewRequests.ts`) are stores of their own; the pipeline driver is lent
// to callers as `driver`.
import type { Agent, AgentEvent, AgentMessage } from '@mariozechner/pi-agent-core';
import { defineStore } from 'pinia';
import { computed, markRaw, reactive, ref } from 'vue';
import { retryDelayMs } from '@/pipeline/failures';
import { withStageBlock } from '@/pipeline/briefing';

import { humanizeError } from '@/shell/humanizeError';
import type { ProjectRecord } from '@/records/projectRecord';
import { onProjectPersisted } from '@/works/projectsStore';
import { isContextOverflowError } from '../compaction';
import type { ToolOperation } from '../gate/ledger';
import type { TodoItem } from '../subagents/todos';
import { buildModel, getTextProvider, NO_MODEL_TEXT, activeTextRef, readTextState } from '@/textModels';
import type { AgentTool } from '@/pipeline/toolContract';
import type { AgentFactoryInput } from '../assembly/factory';
import { createMirror } from '../assembly/mirror';
import { defaultServices, type AssemblyServices, type ToastKind } from '../assembly/services';
import type { SessionToolHost } from '../assembly/sessionTools';
import { addSkills, applySkillBlock, restoreSkills } from '../assembly/skillBlock';
import { useWorkingFoldersStore } from '../assembly/workingFolders';
import { NO_PERSIST_HANDLER_TEXT, noRuntimeText } from '../assembly/wrap';
import { isEmptyAssistant, newMessageId, newTurnId } from './cards';
import { inactivePipelineDriver, type ChatPipelineDriver, type ChatPipelineHost, type PipelineDriverFactory } from './driver';
import { withContextPrefix } from './prefix';
import { rollbackEdit as rollbackCardEdit } from './rollback';
import { type AgentRuntimeState, type ToolOperation as StoredOperation, type TranscriptMessage as TranscriptEntry, emptyUsageLedger } from '../sessions/runtimeState';
import { createCompactionRunner, k } from './compactionRun';
import { createEventHandler } from './events';
import { acceptsImages, readHostFile, readImages as readImageBlocks } from './images';
import { createRetries } from './retries';
import { blankRuntime, buildRuntime as runtimeOf, plainCopy, replaceTranscript as writeTranscript, sessionSnapshot, transcript, validateRuntime } from './runtime';
import { handleToolEnd, stopRunWith } from './toolResults';
import { createTurnEditing } from './turns';
import { createSessionAgentBuilder } from '../assembly/sessionAgent';
import { askUserInSession, firstMessageTitle, requestToolApproval, sessionLabel, stopSessionRequests } from '../interactions/sessionRequests';
import { toolDisplayName } from '../tools/displayNames';
import { AGENT_NO_CWD_TEXT, COMPACTING_TEXT, IMAGE_REFUSED_TEXT, NO_CONFIG_TEXT, NO_OPEN_WORK_TEXT, SUBAGENTS_NOT_STARTED_TEXT, WORK_GONE_TEXT } from './texts';
import { createSessionState, validModel } from './sessionState';
import type { ActiveSkill, Attachment, ChatMessage, ChatSessionState, Line, SessionModel, ToolCallCard, UserChatMessage } from './types';
import { planOf } from '@/records/workPlan';

export * from './texts';

const STOP_WAIT_MS = 5_000;

export interface ChatCallbacks {
  onCheckpoint?(sessionId: string, immediate: boolean): void | Promise<void>;
  askUser?(sessionId: string, question: string, options?: string[]): Promise<string>;
  requestApproval?(sessionId: string, toolName: string, args: unknown): Promise<boolean> | boolean;
  getExecMode?(sessionId: string): ChatSessionState['execMode'] | undefined;
  getGoal?(sessionId: string): string | undefined;
}

/** Seams of the store: services, the pipeline driver, the agent factory's options and the tools (tests). */
export interface ChatAgentOptions {
  services?: Partial<AssemblyServices>;
  pipelineDriverFactory?: PipelineDriverFactory;
  agentOptions?: Partial<AgentFactoryInput>;
  buildTools?(s: ChatSessionState, host: SessionToolHost): Promise<AgentTool[]>;
  readImage?(path: string): Promise<Uint8Array>;
  distill?(sessionId: string, messages: Array<{ role: string; text: string }>): Promise<number>;
  timers?: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout };
}

let options: ChatAgentOptions = {};

/** Replaces parts of the store's seams (the page's start, and tests before the store is created). */
export function configureChatAgent(o: ChatAgentOptions): void {
  options = { ...options, ...o, services: { ...options.services, ...o.services } };
}

export function resetChatAgentOptions(): void {
  options = {};
}

/** Connects the pipeline driver (the store made afterwards uses it). */
export function setPipelineDriverFactory(f: PipelineDriverFactory | null): void {
  options = { ...options, pipelineDriverFactory: f ?? undefined };
}

export const useChatAgentStore = defineStore('chatAgent', () => {
  const svc: AssemblyServices = { ...defaultServices(), ...options.services };
  const timers = options.timers ?? { setTimeout: globalThis.setTimeout.bind(globalThis), clearTimeout: globalThis.clearTimeout.bind(globalThis) };
  const states = reactive(new Map<string, ChatSessionState>()) as Map<string, ChatSessionState>;
  const activeId = ref('main');
  const activeLine = ref<Line>('agent');
  const lastActiveByLine = reactive<Record<Line, string>>({ agent: 'main', workspace: 'main' });
  const tick = ref(Date.now());
  let tickTimer: ReturnType<typeof setInterval> | null = null;
  let callbacks: ChatCallbacks = {};
  const folders = useWorkingFoldersStore();
  const mirror = createMirror({
    rootOf: (w) => svc.workRoot(w),
    current: (id) => {
      const p = svc.projects();
      return p?.current?.id === id ? p.current : (p?.getProjectById?.(id) ?? null);
    },
  });

  // A work bound to a live session that is saved gets its mirror files again.
  onProjectPersisted((work) => {
    if (!svc.isDesktop()) return;
    const bound = [...states.values()].some((s) => s.line === 'workspace' && (s.projectId === work.id || (!s.projectId && openWork()?.id === work.id)));
    if (!bound) return;
    const episodes = (work.episodes ?? []).map((e) => e.id);
    mirror.changed(work, { episodeIds: episodes, assets: true });
  });

  // ---- basic state ------------------------------------------------------------------

  function state(id: string): ChatSessionState {
    let s = states.get(id);
    if (!s) {
      states.set(id, createSessionState(id));
      s = states.get(id)!;
    }
    return s;
  }

  const active = (): ChatSessionState => state(activeId.value);
  const openWork = (): ProjectRecord | null => svc.projects()?.current ?? null;

  function toast(text: string, kind: ToastKind): void {
    svc.toast(text, kind);
  }

  function checkpoint(id: string, immediate: boolean): void {
    try {
      void Promise.resolve(callbacks.onCheckpoint?.(id, immediate)).catch((e) => console.error('[chatAgent] 会话归档失败：', e));
    } catch (e) {
      console.error('[chatAgent] 会话归档失败：', e);
    }
  }

  function push(s: ChatSessionState, m: ChatMessage): void {
    s.messages.push(m);
  }
  const pushError = (s: ChatSessionState, text: string) => push(s, { id: newMessageId(), role: 'error', text });
  const pushNotice = (s: ChatSessionState, text: string) => push(s, { id: newMessageId(), role: 'notice', text });
  function pushUser(s: ChatSessionState, text: string, turnId?: string, attachments: Attachment[] = []): UserChatMessage {
    const m: UserChatMessage = { id: newMessageId(), role: 'user', text, ...(turnId ? { modelTurnId: turnId } : {}), attachments };
    push(s, m);
    return s.messages[s.messages.length - 1] as UserChatMessage;
  }

  function updateTick(): void {
    const anyBusy = [...states.values()].some((s) => s.busy);
    if (anyBusy && !tickTimer) tickTimer = setInterval(() => (tick.value = Date.now()), 1000);
    if (!anyBusy && tickTimer) {
      clearInterval(tickTimer);
      tickTimer = null;
    }
  }

  // ---- the pipeline driver -------------------------------------------------------------

  const pipelineHost: ChatPipelineHost = {
    activeSession: () => active(),
    session: (id) => states.get(id),
    openWork: () => openWork(),
    sendStagePrompt: (s, text, shown) => sendStagePrompt(s, text, shown),
    replaceTranscript: (s, messages) => replaceTranscript(s, messages as TranscriptEntry[]),
    ensureAgent: (s) => ensureAgent(s),
    checkpoint: (id, immediate) => checkpoint(id, immediate),
    toast: (text, kind) => toast(text, kind),
    cancelRetry: (s) => cancelRetry(s),
    retryDelayMs: (n) => retryDelayMs(n) ?? 60_000,
    appendMessage: (s, kind, text) => {
      if (kind === 'assistant') push(s, { id: newMessageId(), role: 'assistant', text, thinking: '', toolCalls: [] });
      else push(s, { id: newMessageId(), role: kind, text });
    },
    appendToolCard: (s, card) =>
      push(s, {
        id: newMessageId(),
        role: 'assistant',
        text: '',
        thinking: '',
        toolCalls: [{ id: newMessageId(), name: card.name, args: card.args, status: 'done', result: card.result, ...(card.todos ? { todos: plainCopy(card.todos) } : {}) }],
      }),
    refreshTodosCard: (s) => {
      for (let i = s.messages.length - 1; i >= 0; i--) {
        const m = s.messages[i]!;
        const card = m.role === 'assistant' ? [...m.toolCalls].reverse().find((c) => c.name === 'update_todos') : undefined;
        if (card) {
          card.todos = plainCopy(s.todos);
          return;
        }
      }
    },
    recentMessages: (s, count) => s.messages.slice(-Math.max(0, count)).map((m) => ({ kind: m.role, text: m.text })),
    execMode: (s) => s.execMode,
    modelTakesImages: (s) => (s.agent ? acceptsImages(s.agent) : undefined),
    askUser: (s, question, opts) => askUser(s.sessionId, question, [...opts]),
  };
  const driver: ChatPipelineDriver = (options.pipelineDriverFactory ?? (() => inactivePipelineDriver()))(pipelineHost);

  // ---- sessions and their binding -----------------------------------------------------

  function workOf(s: ChatSessionState): ProjectRecord | null {
    const store = svc.projects();
    if (!store || s.line !== 'workspace') return null;
    if (s.projectId) return store.current?.id === s.projectId ? store.current : (store.getProjectById?.(s.projectId) ?? null);
    return store.current ?? null;
  }

  function isBound(s: ChatSessionState): boolean {
    return s.line === 'workspace' && (!!s.projectId || (s.messages.length === 0 && !!openWork()));
  }

  function resolveModel(s: ChatSessionState): SessionModel | null {
    if (isBound(s)) {
      const work = workOf(s);
      const own = validModel((work as { chatTextModel?: unknown } | null)?.chatTextModel);
      if (own) return own;
    }
    return validModel(s.activeModel);
  }

  function sync(s: ChatSessionState): void {
    s.line = activeLine.value;
    s.cwdPath = s.line === 'agent' ? folders.agentCwd : '';
    if (s.line === 'workspace') {
      const keep = s.messages.length > 0 || (s.pipelineMeta && s.pipelineMeta.mode !== 'off');
      if (!keep || !s.projectId) s.projectId = openWork()?.id ?? '';
    } else s.projectId = '';
    s.activeModel = resolveModel(s);
    s.execMode = callbacks.getExecMode?.(s.sessionId) ?? (s.line === 'workspace' ? 'full' : 'auto');
    s.goal = callbacks.getGoal?.(s.sessionId) ?? '';
  }

  async function workingRoot(s: ChatSessionState): Promise<string> {
    if (s.line === 'agent') {
      if (!svc.isDesktop()) return 'browser';
      if (!s.cwdPath) throw new Error(AGENT_NO_CWD_TEXT);
      return s.cwdPath;
    }
    const store = svc.projects();
    let work: ProjectRecord | null = null;
    if (s.projectId) {
      work = workOf(s);
      if (!work) throw new Error(WORK_GONE_TEXT);
    } else work = openWork();
    if (!work) throw new Error(NO_OPEN_WORK_TEXT);
    if (store) work = (await store.refreshProjectFromDisk(work.id).catch(() => null)) ?? work;
    return svc.workRoot(work);
  }

  // ---- transcript and runtime ---------------------------------------------------------

  const now = () => svc.now();
  const buildRuntime = (s: ChatSessionState) => runtimeOf(s, now);
  const replaceTranscript = (s: ChatSessionState, messages: TranscriptEntry[]) => writeTranscript(s, messages, now);

  function saveOperation(s: ChatSessionState, op: ToolOperation): void {
    if (!callbacks.onCheckpoint) throw new Error(NO_PERSIST_HANDLER_TEXT);
    const rt = buildRuntime(s) ?? validateRuntime({ ...blankRuntime(s, svc.now()), messages: [] });
    if (!rt) throw new Error(noRuntimeText(s.sessionId));
    const ops = [...(s.runtime?.toolOperations ?? [])];
    const stored = op as unknown as StoredOperation;
    const i = ops.findIndex((o) => o.executionId === op.executionId);
    if (i >= 0) ops[i] = stored;
    else ops.push(stored);
    s.runtime = { ...rt, toolOperations: ops };
    checkpoint(s.sessionId, true);
  }

  // ---- system prompt and skills -------------------------------------------------------

  function systemPromptFor(s: ChatSessionState): string {
    let prompt = s.systemPromptBase;
    if (driver.isActive(s) && s.pipelineMeta) {
      const work = workOf(s);
      prompt =
        driver.stagePromptBlock?.(s, prompt) ??
        withStageBlock(prompt, s.pipelineMeta.stage, (planOf(work) ?? {}) as never, (s.pipelineMeta.steps ?? null) as never);
    }
    return applySkillBlock(prompt, s.activeSkills);
  }

  function refreshSystemPrompt(s: ChatSessionState): void {
    if (s.agent) s.agent.state.systemPrompt = systemPromptFor(s);
  }

  function clearSkillReading(s: ChatSessionState): void {
    s.readSkillPaths = [];
    s.readSkillProgress = {};
    s.skillContextEpoch += 1;
  }

  // ---- building the agent --------------------------------------------------------------

  const { ensureAgent } = createSessionAgentBuilder({
    svc,
    agentOptions: options.agentOptions,
    buildTools: options.buildTools,
    callbacks: () => effectiveCallbacks(),
    driver,
    folders,
    mirror,
    workOf,
    workingRoot,
    resolveModel,
    askUser,
    checkpoint,
    toast,
    saveOperation,
    replaceTranscript,
    compactionFinished: (s, before, after) => compactionFinished(s, before, after),
    quietToast: (s, text, kind) => quietToast(s, text, kind),
    systemPromptFor,
    onEvent: (s, agent, e) => onEvent(s, agent, e),
  });

  function dropAgent(s: ChatSessionState): void {
    if (s.agent) s.runtime = buildRuntime(s);
    s.unsub?.();
    s.unsub = null;
    s.agent = null;
  }

  // ---- sending ----------------------------------------------------------------------

  async function effectiveModel(s: ChatSessionState): Promise<SessionModel | null> {
    const own = validModel(s.activeModel);
    if (own) return own;
    const st = await readTextState();
    return st ? validModel(activeTextRef(st.config)) : null;
  }

  const readImages = (s: ChatSessionState, attachments: Attachment[]) => readImageBlocks(s, attachments, options.readImage ?? readHostFile, workingRoot);

  function userModelMessage(s: ChatSessionState, text: string, images: unknown[], turnId?: string): AgentMessage {
    const work = s.line === 'workspace' ? workOf(s) : null;
    const blocks = s.line === 'workspace' ? driver.workspaceBlocks(s) : null;
    const reminder = s.compactionSkillReminderPending && s.activeSkills.length > 0;
    if (reminder) s.compactionSkillReminderPending = false;
    const body = withContextPrefix(s, text, {
      reminder,
      work: work
        ? { name: work.name, shots: work.shots?.length ?? 0, assets: work.assets?.length ?? 0, voiceProfiles: (work as { voiceProfiles?: unknown[] }).voiceProfiles?.length ?? 0 }
        : null,
      blocks,
    });
    return { role: 'user', content: [{ type: 'text', text: body }, ...(images as never[])], timestamp: svc.now(), ...(turnId ? { appTurnId: turnId } : {}) } as AgentMessage;
  }

  function queueMessage(s: ChatSessionState, mode: 'steer' | 'followUp', text: string, images: unknown[], turnId: string): void {
    if (!s.agent) return;
    const msg = userModelMessage(s, text, images, turnId);
    if (mode === 'steer') s.agent.steer(msg);
    else s.agent.followUp(msg);
    s.queuedCount += 1;
  }

  async function waitIdle(agent: Agent, ms: number): Promise<boolean> {
    if (!agent.signal) return true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<boolean>((r) => (timer = timers.setTimeout(() => r(false), ms)));
    const idle = agent.waitForIdle().then(() => true);
    const done = await Promise.race([idle, limit]);
    if (timer) timers.clearTimeout(timer);
    return done;
  }

  async function send(text: string, displayText?: string, mode: 'auto' | 'steer' | 'followUp' = 'auto', attachments: Attachment[] = []): Promise<void> {
    const t = String(text ?? '').trim();
    if (!t) return;
    const shown = String(displayText ?? text).trim() || t;
    const s = active();
    sync(s);
    cancelRetry(s);
    s.narrationContinuationRetry = 0;
    if (!(await effectiveModel(s))) {
      pushError(s, NO_MODEL_TEXT);
      return;
    }
    let images: Array<{ type: 'image'; data: string; mimeType: string }>;
    try {
      images = await readImages(s, attachments);
    } catch (e) {
      pushUser(s, shown, undefined, attachments);
      pushError(s, '读取图片附件失败：' + humanizeError(e));
      return;
    }
    const turnId = newTurnId(s.sessionId, s.messages);
    if (s.compacting && mode === 'auto') {
      pushError(s, COMPACTING_TEXT);
      return;
    }
    const queueAs = (m: 'steer' | 'followUp'): void => {
      if (!s.agent) return;
      if (images.length && !acceptsImages(s.agent)) {
        pushUser(s, shown, undefined, attachments);
        pushError(s, IMAGE_REFUSED_TEXT);
        return;
      }
      pushUser(s, shown, turnId, attachments);
      queueMessage(s, m, t, images, turnId);
    };
    if (mode !== 'auto' || s.busy) {
      queueAs(mode === 'steer' ? 'steer' : 'followUp');
      if (mode !== 'auto') void drainQueue(s);
      return;
    }
    if (s.agent?.signal) {
      const idle = await waitIdle(s.agent, STOP_WAIT_MS);
      if (!idle && !s.busy) {
        queueAs('followUp');
        return;
      }
    }
    s.lastAgentError = '';
    let agent: Agent | null;
    try {
      agent = await ensureAgent(s);
    } catch (e) {
      pushUser(s, shown, undefined, attachments);
      pushError(s, '初始化对话失败：' + humanizeError(e));
      return;
    }
    if (!agent) {
      pushUser(s, shown, undefined, attachments);
      pushError(s, s.lastAgentError || NO_CONFIG_TEXT);
      return;
    }
    if (images.length && !acceptsImages(agent)) {
      pushUser(s, shown, undefined, attachments);
      pushError(s, IMAGE_REFUSED_TEXT);
      return;
    }
    pushUser(s, shown, turnId, attachments);
    if (s.line === 'workspace') driver.seedTodosForMessage(s, t);
    await runTurn(s, agent, t, images, turnId);
  }

  async function runTurn(s: ChatSessionState, agent: Agent, text: string, images: unknown[], turnId?: string): Promise<void> {
    driver.restoreFailedRecord(s);
    refreshSystemPrompt(s);
    await compactBeforeSend(s);
    // The driver may hold the turn back (a text-only model and the user chose to switch models).
    const decision = driver.productImagesDecision
      ? await driver.productImagesDecision(s).catch(() => ({ send: true, images: [] }))
      : { send: true, images: await driver.productImagesForTurn(s).catch(() => []) };
    if (!decision.send) return;
    const product = decision.images;
    try {
      await agent.prompt(userModelMessage(s, text, [...images, ...product], turnId));
    } catch (e) {
      console.error('[chatAgent] 发送失败：', e, (e as { cause?: unknown })?.cause);
      s.busy = false;
      pushError(s, humanizeError(e));
    }
  }

  /** A pipeline stage prompt: the normal road, without a turn id; the conversation shows `shown` when given. */
  async function sendStagePrompt(s: ChatSessionState, text: string, shown?: string): Promise<void> {
    const agent = await ensureAgent(s);
    if (!agent) {
      pushError(s, s.lastAgentError || NO_CONFIG_TEXT);
      return;
    }
    pushUser(s, (shown ?? '').trim() || text);
    await runTurn(s, agent, text, []);
  }

  async function drainQueue(s: ChatSessionState): Promise<void> {
    const ready = () => !!s.agent && !s.busy && !s.compacting && !s.userAborted && !s.pipelineControlBusy && s.agent.hasQueuedMessages();
    if (!ready()) return;
    try {
      await s.agent!.waitForIdle();
    } catch {
      return;
    }
    if (!ready()) return;
    try {
      await s.agent!.continue();
    } catch (e) {
      console.warn('[queue-drain] 排队消息 continue 失败，将在下一轮重试：', e);
    }
  }

  // ---- the agent's events -------------------------------------------------------------

  function stopRun(s: ChatSessionState, notice: string): void {
    stopRunWith(s, notice, (text) => pushError(s, text));
  }

  const onEvent = createEventHandler({
    push,
    busyChanged: updateTick,
    checkpoint,
    toolEnd: (s, e) => onToolEnd(s, e),
    runEnd: (s, agent) => onRunEnd(s, agent),
  });

  function onToolEnd(s: ChatSessionState, e: Extract<AgentEvent, { type: 'tool_execution_end' }>): void {
    handleToolEnd(s, e, { driver, stop: (notice) => stopRun(s, notice), checkpoint: (id, immediate) => checkpoint(id, immediate) });
  }

  async function onRunEnd(s: ChatSessionState, agent: Agent): Promise<void> {
    s.busy = false;
    s.lastEventAt = 0;
    s.streamingId = '';
    s.queuedCount = 0;
    updateTick();
    const error = s.lastAgentError || agent.state.errorMessage || '';
    let stopped = s.userAborted || s.lastStopReason === 'aborted' || s.toolFailureStopped;
    if (error && !stopped) {
      const last = s.messages[s.messages.length - 1];
      if (isEmptyAssistant(last)) s.messages.pop();
      const taken = driver.isActive(s) ? driver.takeRunError(s, error) : planRetry(s, error);
      if (!taken) pushError(s, '对话请求失败：' + humanizeError(error));
      const overflow = isContextOverflowError(error) || overCompactionTrigger(s);
      if (overflow && !s.overflowCompactionTried) {
        s.overflowCompactionTried = true;
        void emergencyCompaction(s);
      }
    } else if (!driver.isActive(s)) s.stageRetry = 0;
    if (error) stopped = true;
    s.userAborted = false;
    const generation = s.agentRunGeneration;
    const results = [...s.runToolResults];
    void agent.waitForIdle().then(async () => {
      if (s.agent !== agent || s.agentRunGeneration !== generation || s.busy || s.userAborted || agent.hasQueuedMessages() || stopped) {
        if (s.toolsReloadPending && !s.busy && s.agent === agent) {
          s.toolsReloadPending = false;
          dropAgent(s);
        }
        return;
      }
      try {
        if (await driver.afterIdle(s, results)) s.toolRecoveryRetry = 0;
      } catch (e) {
        console.error('[chatAgent] 流水线推进失败：', e);
      }
      if (s.toolsReloadPending && !s.busy && s.agent === agent) {
        s.toolsReloadPending = false;
        dropAgent(s);
      }
    });
    void distillPreferences(s);
    timers.setTimeout(() => void drainQueue(s), 0);
    checkpoint(s.sessionId, false);
  }

  async function distillPreferences(s: ChatSessionState): Promise<void> {
    const texts = s.messages.filter((m) => m.role === 'user' || m.role === 'assistant').map((m) => ({ role: m.role, text: m.text }));
    try {
      let n = 0;
      if (options.distill) n = await options.distill(s.sessionId, texts);
      else {
        const memory = svc.memory();
        if (!memory) return;
        const { createDistiller } = await import('../memory/distill');
        distiller ??= createDistiller({ store: memory });
        n = await distiller(s.sessionId, texts);
      }
      if (n > 0) toast('AI 从对话提炼了 ' + n + ' 条偏好候选，去「个性化」面板确认是否采纳', 'ok');
    } catch {
      // distillation is best effort
    }
  }
  let distiller: ((id: string, m: Array<{ role: string; text: string }>) => Promise<number>) | null = null;

  // ---- retries ------------------------------------------------------------------------

  const { cancelRetry, planRetry } = createRetries({
    timers,
    pushError,
    pushNotice,
    compactBeforeSend: (s) => compactBeforeSend(s),
  });

  // ---- compaction --------------------------------------------------------------------

  const { quietToast, compactionFinished, overCompactionTrigger, runCompaction, compactBeforeSend, emergencyCompaction } = createCompactionRunner({
    svc,
    toast,
    timers,
    summarize: options.agentOptions?.summarize,
    resolveModel: (s) => resolveModel(s),
    transcript: (s) => transcript(s),
    replaceTranscript: (s, m) => replaceTranscript(s, m),
    checkpoint: (id, immediate) => checkpoint(id, immediate),
    clearSkillReading: (s) => clearSkillReading(s),
  });

  async function compactNow(): Promise<void> {
    const s = active();
    if (s.busy || s.compacting) {
      toast('对话正在进行中，等本轮结束后再压缩', 'warn');
      return;
    }
    if (!s.agent && !s.runtime?.messages.length) {
      toast('当前会话没有可压缩的上下文', 'warn');
      return;
    }
    sync(s);
    await ensureAgent(s);
    const r = await runCompaction(s, 'manual');
    if (r.outcome === 'unnecessary') {
      toast(`当前上下文约 ${k(r.tokens ?? 0)}k，未达压缩线（${k(r.trigger ?? 0)}k），无需压缩`, 'info');
    }
  }

  // ---- stop, edit, delete, reset ------------------------------------------------------

  function abortSession(s: ChatSessionState): void {
    cancelRetry(s);
    // A stopped session's waiting question or approval is withdrawn from the bar.
    if (!callbacks.askUser || !callbacks.requestApproval) stopSessionRequests(s.sessionId);
    s.userAborted = true;
    s.agent?.clearAllQueues();
    s.agent?.abort();
    s.busy = false;
    s.lastEventAt = 0;
    s.queuedCount = 0;
    updateTick();
  }

  function abort(): void {
    abortSession(active());
  }

  const { editAndResend, deleteMessage } = createTurnEditing({
    active,
    now: () => svc.now(),
    toast,
    pushError,
    abortSession,
    buildRuntime,
    replaceTranscript,
    dropAgent,
    sync,
    ensureAgent,
    readImages,
    acceptsImages,
    runTurn,
    transcript,
    checkpoint,
  });

  function resetChat(): void {
    const s = active();
    abortSession(s);
    s.messages = [];
    s.pendingReviewStage = '';
    s.todos = [];
    clearSkillReading(s);
    s.activeSkills = [];
    s.compactionSkillReminderPending = false;
    s.projectDigest = '';
    s.agent?.reset();
    dropAgent(s);
    s.runtime = null;
    s.usage = emptyUsageLedger();
    s.subagentManager?.dispose();
    s.subagentManager = null;
    s.subagents = [];
    s.userAborted = false;
  }

  function loadMessages(messages: ChatMessage[]): void {
    const s = active();
    abortSession(s);
    s.messages = messages;
    s.busy = false;
    s.pendingReviewStage = '';
    clearSkillReading(s);
    dropAgent(s);
    s.userAborted = false;
  }

  function recordAskAnswer(sessionId: string, text: string): void {
    pushUser(state(sessionId), text);
  }

  function reloadTools(): void {
    for (const s of states.values()) {
      if (s.busy || s.agent?.signal) s.toolsReloadPending = true;
      else dropAgent(s);
    }
  }

  async function rollbackEdit(card: ToolCallCard): Promise<boolean> {
    const s = active();
    const ok = await rollbackCardEdit(card, {
      currentRoot: () => workingRoot(s).catch(() => ''),
      knownRoots: async () => {
        const roots: string[] = [];
        for (const w of svc.works()) roots.push(await svc.workRoot(w, false).catch(() => ''));
        return roots;
      },
      toast: (text, kind) => toast(text, kind),
      isDesktop: () => svc.isDesktop(),
    });
    if (ok) checkpoint(s.sessionId, true);
    return ok;
  }

  // ---- asking ------------------------------------------------------------------------

  /** The name the notification bar shows for a session: its work, else its first message. */
  function requestLabel(sessionId: string): string {
    const s = states.get(sessionId);
    const first = s?.messages.find((m) => m.role === 'user');
    return sessionLabel({ workName: s ? workOf(s)?.name : null, firstMessageTitle: first ? firstMessageTitle(first.text) : null });
  }

  // Questions and approvals wait in the notification centre unless the view handles them itself.
  function effectiveCallbacks(): ChatCallbacks {
    return {
      ...callbacks,
      askUser: callbacks.askUser ?? ((id, question, opts) => askUserInSession(id, requestLabel(id), question, opts)),
      requestApproval: callbacks.requestApproval ?? ((id, tool, args) => requestToolApproval(id, requestLabel(id), tool, toolDisplayName(tool), args)),
    };
  }

  async function askUser(sessionId: string, question: string, opts?: string[]): Promise<string> {
    return effectiveCallbacks().askUser!(sessionId, question, opts);
  }

  // ---- session switching and restoring ------------------------------------------------------

  function setActive(id: string): void {
    const s = state(id);
    activeId.value = id;
    lastActiveByLine[activeLine.value] = id;
    sync(s);
  }

  function switchLine(line: Line): void {
    activeLine.value = line;
    const last = lastActiveByLine[line];
    if (last && states.has(last)) setActive(last);
  }

  function setActiveLine(line: Line): void {
    activeLine.value = line;
  }

  function dropIfEmpty(id: string): void {
    const s = states.get(id);
    if (s && id !== activeId.value && !s.busy && s.messages.length === 0) discard(s);
  }

  function discard(s: ChatSessionState): void {
    abortSession(s);
    s.subagentManager?.dispose();
    s.unsub?.();
    states.delete(s.sessionId);
  }

  function discardRuntime(id: string): void {
    const s = states.get(id);
    if (!s) return;
    discard(s);
    if (activeId.value === id) activeId.value = 'main';
  }

  function restoreRuntimeSession(id: string, runtime: unknown): void {
    const s = state(id);
    dropAgent(s);
    s.runtime = validateRuntime(runtime as AgentRuntimeState);
    if (s.runtime?.usage) s.usage = plainCopy(s.runtime.usage);
  }

  function restoreSubagentSession(id: string, records: unknown): void {
    const s = state(id);
    const list = Array.isArray(records) ? records.slice(0, 12).map((r) => ({ ...(r as object), parentSessionId: id })) : [];
    s.subagents = list as ChatSessionState['subagents'];
    s.subagentManager?.restore(list);
  }

  function restoreSkillReadTracking(id: string, paths: unknown, progress: unknown): void {
    const s = state(id);
    s.readSkillPaths = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
    const out: Record<string, number> = {};
    if (progress && typeof progress === 'object') {
      for (const [key, v] of Object.entries(progress)) if (typeof v === 'number' && Number.isFinite(v) && v >= 0) out[key] = v;
    }
    s.readSkillProgress = out;
  }

  function restoreActiveSkills(id: string, list: unknown): void {
    const s = state(id);
    s.activeSkills = restoreSkills(list);
    refreshSystemPrompt(s);
  }

  function setTodos(id: string, list: TodoItem[]): void {
    state(id).todos = Array.isArray(list) ? list : [];
  }

  function setProjectDigest(id: string, digest: string): void {
    state(id).projectDigest = String(digest ?? '');
  }

  async function checkpointAllRuntimeSessions(): Promise<void> {
    for (const id of [...states.keys()]) {
      try {
        await callbacks.onCheckpoint?.(id, true);
      } catch (e) {
        console.error('[chatAgent] 会话「' + id + '」关闭前归档失败：', e);
        toast('会话「' + id + '」关闭前归档失败，请检查会话存储。', 'err');
      }
    }
  }

  function getRuntimeSessionState(id: string): Record<string, unknown> | null {
    const s = states.get(id);
    return s ? sessionSnapshot(s, now) : null;
  }

  // ---- session models and skills -----------------------------------------------------------

  function getActiveSessionModel(): SessionModel | null {
    return resolveModel(active());
  }

  async function setSessionModel(id: string, model: unknown): Promise<void> {
    const s = state(id);
    const m = validModel(model);
    s.activeModel = m;
    if (isBound(s)) {
      const work = workOf(s);
      if (work) {
        if (!s.projectId) s.projectId = work.id;
        (work as { chatTextModel?: SessionModel | null }).chatTextModel = m;
        await svc.projects()?.persistProject(work).catch(() => {});
        for (const other of states.values()) if (other.line === 'workspace' && other.projectId === work.id) other.activeModel = m;
      }
    }
    checkpoint(id, true);
  }

  function restoreSessionModel(id: string, model: unknown): void {
    const s = state(id);
    if (model === null) {
      s.activeModel = null;
      return;
    }
    const m = validModel(model);
    if (m) s.activeModel = m;
    if (m && isBound(s)) {
      const work = workOf(s);
      if (work && !validModel((work as { chatTextModel?: unknown }).chatTextModel)) (work as { chatTextModel?: SessionModel }).chatTextModel = m;
    }
  }

  async function syncProviderFor(id: string): Promise<void> {
    const s = states.get(id);
    if (!s?.agent) return;
    const p = await getTextProvider(resolveModel(s)).catch(() => null);
    if (p?.model && s.agent) {
      s.agent.state.model = buildModel(p);
      s.agent.state.thinkingLevel = p.thinkingLevel as never;
    }
  }

  async function syncProvider(): Promise<void> {
    for (const id of [...states.keys()]) await syncProviderFor(id);
  }

  function addActiveSkills(list: ActiveSkill[]): void {
    const s = active();
    s.activeSkills = addSkills(s.activeSkills, list);
    refreshSystemPrompt(s);
  }

  function removeActiveSkill(id: string): void {
    const s = active();
    s.activeSkills = s.activeSkills.filter((x) => x.id !== id);
    refreshSystemPrompt(s);
  }

  // ---- sub-agents ----------------------------------------------------------

  async function interruptSubagent(id: string): Promise<void> {
    const s = active();
    if (!s.subagentManager) {
      toast(SUBAGENTS_NOT_STARTED_TEXT, 'err');
      return;
    }
    const r = await s.subagentManager.interrupt(id);
    toast('已中止子代理「' + r.name + '」', 'ok');
  }

  async function followupSubagent(id: string, text: string): Promise<void> {
    const s = active();
    await ensureAgent(s);
    if (!s.subagentManager) {
      toast(SUBAGENTS_NOT_STARTED_TEXT, 'err');
      return;
    }
    const r = await s.subagentManager.followUpTask(id, text);
    toast('后续任务已交给「' + r.name + '」', 'ok');
  }

  // ---- reading ------------------------------------------------------------------------------

  const current = computed(() => states.get(activeId.value) ?? null);
  const lineBusy = computed(() => {
    const out = { agent: false, workspace: false };
    for (const s of states.values()) if (s.busy) out[s.line] = true;
    return out;
  });

  function setCallbacks(cb: ChatCallbacks): void {
    callbacks = { ...cb };
  }

  return {
    // state
    activeId,
    activeLine,
    sessions: states,
    state,
    messages: computed(() => current.value?.messages ?? []),
    busy: computed(() => current.value?.busy ?? false),
    queuedCount: computed(() => current.value?.queuedCount ?? 0),
    silentMs: computed(() => {
      const s = current.value;
      return s?.busy && s.lastEventAt ? Math.max(0, tick.value - s.lastEventAt) : 0;
    }),
    lineBusy,
    todos: computed(() => current.value?.todos ?? []),
    subagents: computed(() => current.value?.subagents ?? []),
    activeSkills: computed(() => current.value?.activeSkills ?? []),
    pendingReviewStage: computed(() => current.value?.pendingReviewStage ?? ''),
    lastUsage: computed(() => current.value?.usage.last ?? null),
    usageTotals: computed(() => current.value?.usage.totals ?? emptyUsageLedger().totals),
    lastCompaction: computed(() => current.value?.lastCompaction ?? null),
    compacting: computed(() => current.value?.compacting ?? false),
    // conversation
    send,
    abort,
    editAndResend,
    deleteMessage,
    resetChat,
    loadMessages,
    recordAskAnswer,
    compactNow,
    reloadTools,
    rollbackEdit,
    getRuntimeSessionState,
    // sessions
    setActive,
    switchLine,
    setActiveLine,
    dropIfEmpty,
    discardRuntime,
    restoreRuntimeSession,
    restoreSubagentSession,
    restoreSkillReadTracking,
    restoreActiveSkills,
    setTodos,
    setProjectDigest,
    checkpointAllRuntimeSessions,
    setCallbacks,
    // assembly
    ensureAgent: (s?: ChatSessionState) => ensureAgent(s ?? active()),
    getActiveSessionModel,
    setSessionModel,
    restoreSessionModel,
    syncProvider,
    syncProviderFor,
    addActiveSkills,
    removeActiveSkill,
    interruptSubagent,
    followupSubagent,
    // The production pipeline's driver: its operations act on this store's sessions.
    driver: markRaw(driver),
  };
});

export type ChatAgentStore = ReturnType<typeof useChatAgentStore>;

