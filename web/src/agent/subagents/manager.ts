// The sub-agents of one conversation: independent child agents, each run by a
// worker the conversation supplies, with limits on how many run at once, how
// many records are kept and how many may write. Each run carries a generation
// number, so the outcome of a run that was interrupted or replaced is ignored.
import type { ToolOperation } from '../gate/ledger';
import { isObject } from '@/shell/values';
import { errorText } from '@/host';

export type SubagentStatus = 'running' | 'completed' | 'failed' | 'interrupted';
export type SubagentProfile = 'general' | 'production-readonly';
export type SubagentAccess = 'read' | 'write';

export interface SubagentLog {
  id: string;
  at: number;
  kind: 'status' | 'message' | 'tool';
  text: string;
  toolName?: string;
  isError?: boolean;
}

export interface SubagentRecord {
  id: string;
  parentSessionId: string;
  parentToolCallId: string;
  name: string;
  task: string;
  profile: SubagentProfile;
  access: SubagentAccess;
  cwdPath: string;
  projectId: string;
  status: SubagentStatus;
  createdAt: number;
  updatedAt: number;
  startedAt?: number;
  finishedAt?: number;
  result?: string;
  error?: string;
  artifactPath?: string;
  logs: SubagentLog[];
  toolOperations: ToolOperation[];
}

export interface WorkerOutcome {
  result: string;
  error?: string;
  artifactPath?: string;
}

/** One running sub-agent's agent, made by the conversation. */
export interface SubagentWorker {
  run(text: string): Promise<WorkerOutcome>;
  steer(text: string): void | Promise<void>;
  followUp(text: string): void | Promise<void>;
  interrupt(): void | Promise<void>;
  dispose(): void | Promise<void>;
}

export interface WorkerEvent {
  kind: 'status' | 'message' | 'tool';
  text: string;
  toolName?: string;
  isError?: boolean;
}

export type WorkerFactory = (record: SubagentRecord, sink: (event: WorkerEvent) => void) => SubagentWorker;

export interface SubagentManagerOptions {
  workerFactory: WorkerFactory;
  onChange?: (list: SubagentRecord[], flags: { immediate: boolean }) => void;
  maxConcurrent?: number;
  maxAgents?: number;
  idFactory?: () => string;
  now?: () => number;
}

export interface SpawnInput {
  parentSessionId: string;
  parentToolCallId: string;
  name: string;
  task: string;
  profile?: SubagentProfile;
  access?: SubagentAccess;
  cwdPath?: string;
  projectId?: string;
}

export const LIMITS = { name: 80, task: 40_000, result: 40_000, error: 2000, artifact: 500, logText: 2000, logs: 120 } as const;
export const PARENT_BLOCKED_TOOLS: readonly string[] = ['write_file', 'str_replace', 'run_terminal', 'open_folder', 'open_project'];
const MAX_TIME = 8.64e15;
const STATUSES: readonly string[] = ['running', 'completed', 'failed', 'interrupted'];
const PROFILES: readonly string[] = ['general', 'production-readonly'];
const LOG_KINDS: readonly string[] = ['status', 'message', 'tool'];
const OP_STATUSES: readonly string[] = ['started', 'finished', 'failed', 'interrupted'];
export const RESTART_ERROR = '应用重启时任务仍未完成，已标记为中止';

/** Trimmed, and cut to n characters with a trailing "\n…" when longer. */
export function cutText(v: unknown, n: number): string {
  const t = typeof v === 'string' ? v.trim() : '';
  return t.length > n ? t.slice(0, n) + '\n…' : t;
}

export const isValidTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= MAX_TIME;

function defaultId(now: () => number): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `subagent-${now().toString(36)}-${tail}`;
}

interface Slot {
  record: SubagentRecord;
  worker?: SubagentWorker;
  generation: number;
  /** The current run, settled (never rejecting) when it ends. */
  running?: Promise<void>;
  logSeq: number;
  consumed: boolean;
}


export class SubagentManager {
  private readonly slots = new Map<string, Slot>();
  private factory: WorkerFactory;
  private maxConcurrent: number;
  private maxAgents: number;
  private readonly onChange?: SubagentManagerOptions['onChange'];
  private readonly idFactory: () => string;
  private readonly now: () => number;

  constructor(options: SubagentManagerOptions) {
    this.factory = options.workerFactory;
    this.onChange = options.onChange;
    this.now = options.now ?? Date.now;
    this.idFactory = options.idFactory ?? (() => defaultId(this.now));
    this.maxConcurrent = Math.max(1, Math.floor(options.maxConcurrent ?? 3));
    this.maxAgents = Math.max(this.maxConcurrent, Math.floor(options.maxAgents ?? 12));
  }

  list(): SubagentRecord[] {
    return [...this.slots.values()].map((s) => structuredClone(s.record)).sort((a, b) => a.createdAt - b.createdAt);
  }

  get(id: string): SubagentRecord | undefined {
    const s = this.slots.get(id);
    return s ? structuredClone(s.record) : undefined;
  }

  updateWorkerFactory(factory: WorkerFactory): void {
    this.factory = factory;
  }

  setCapacity(concurrent: number, agents: number): void {
    this.maxConcurrent = Math.max(1, Math.floor(concurrent));
    this.maxAgents = Math.max(this.maxConcurrent, Math.floor(agents));
  }

  rebindParentSession(id: string): void {
    if (!id || !id.trim()) throw new Error('子代理缺少新的父会话 ID');
    for (const s of this.slots.values()) s.record.parentSessionId = id;
    this.changed(false);
  }

  private runningCount(): number {
    return [...this.slots.values()].filter((s) => s.record.status === 'running').length;
  }

  private writerRunning(except?: string): boolean {
    return [...this.slots.values()].some((s) => s.record.id !== except && s.record.status === 'running' && s.record.access === 'write');
  }

  /** Why the parent may not run `tool` now; none when it may. */
  parentToolBlockReason(tool: string): string | undefined {
    if (!PARENT_BLOCKED_TOOLS.includes(tool) || this.runningCount() === 0) return undefined;
    return `子代理运行期间主代理不得执行「${tool}」；请先等待或中止子代理，避免并发读写冲突。`;
  }

  private changed(immediate: boolean): void {
    this.onChange?.(this.list(), { immediate });
  }

  private log(slot: Slot, kind: SubagentLog['kind'], text: string, extra: { toolName?: string; isError?: boolean } = {}): void {
    const entry: SubagentLog = { id: `${slot.record.id}:log:${++slot.logSeq}`, at: this.now(), kind, text: cutText(text, LIMITS.logText) };
    if (extra.toolName) entry.toolName = extra.toolName;
    if (extra.isError) entry.isError = true;
    slot.record.logs.push(entry);
    if (slot.record.logs.length > LIMITS.logs) slot.record.logs.splice(0, slot.record.logs.length - LIMITS.logs);
    slot.record.updatedAt = entry.at;
  }

  private fail(slot: Slot, message: string): void {
    const r = slot.record;
    r.status = 'failed';
    r.error = cutText(message, LIMITS.error);
    r.finishedAt = this.now();
    this.log(slot, 'status', r.error || '执行失败', { isError: true });
  }

  private makeWorker(slot: Slot): SubagentWorker {
    const sink = (event: WorkerEvent): void => {
      if (slot.record.status !== 'running') return;
      this.log(slot, LOG_KINDS.includes(event.kind) ? event.kind : 'message', String(event.text ?? ''), event);
      this.changed(false);
    };
    return this.factory(structuredClone(slot.record), sink);
  }

  /** Starts a run on the slot's worker once the previous run has settled. */
  private startRun(slot: Slot, text: string): void {
    const generation = ++slot.generation;
    const previous = slot.running ?? Promise.resolve();
    const worker = slot.worker!;
    const run = previous.then(async () => {
      let outcome: WorkerOutcome | undefined;
      let failure: unknown;
      let failed = false;
      try {
        outcome = await worker.run(text);
      } catch (e) {
        failed = true;
        failure = e;
      }
      if (slot.generation !== generation || slot.record.status !== 'running') return;
      const r = slot.record;
      if (failed) this.fail(slot, errorText(failure, { nullText: '' }) || '执行失败');
      else if (outcome?.error) this.fail(slot, outcome.error);
      else {
        r.status = 'completed';
        r.result = cutText(outcome?.result ?? '', LIMITS.result);
        if (outcome?.artifactPath) r.artifactPath = cutText(outcome.artifactPath, LIMITS.artifact);
        r.finishedAt = this.now();
        this.log(slot, 'status', '已完成');
      }
      this.changed(true);
    });
    slot.running = run.catch(() => undefined);
  }

  spawn(input: SpawnInput): SubagentRecord {
    const task = cutText(input.task, LIMITS.task);
    const name = cutText(input.name, LIMITS.name);
    if (!input.parentSessionId?.trim()) throw new Error('子代理缺少父会话 ID');
    if (!input.parentToolCallId?.trim()) throw new Error('子代理缺少父工具调用 ID');
    if (!task) throw new Error('子代理任务不能为空');
    if (!name) throw new Error('子代理名称不能为空');
    const profile: SubagentProfile = input.profile === 'production-readonly' ? 'production-readonly' : 'general';
    const access: SubagentAccess = profile === 'general' && input.access === 'write' ? 'write' : 'read';
    if (this.runningCount() >= this.maxConcurrent) throw new Error(`子代理并发上限为 ${this.maxConcurrent}，请先等待或中止现有任务`);
    if (this.slots.size >= this.maxAgents) throw new Error(`当前会话最多保留 ${this.maxAgents} 个子代理，请新建会话后继续`);
    if (access === 'write' && this.writerRunning()) throw new Error('当前已有一个写子代理在运行；请等待或中止它后再派新的写子代理');
    let id = '';
    for (let i = 0; i < 20 && (!id || this.slots.has(id)); i++) id = this.idFactory();
    if (!id || this.slots.has(id)) throw new Error('无法生成唯一的子代理 ID');
    const now = this.now();
    const record: SubagentRecord = {
      id,
      parentSessionId: input.parentSessionId,
      parentToolCallId: input.parentToolCallId,
      name,
      task,
      profile,
      access,
      cwdPath: input.cwdPath ?? '',
      projectId: input.projectId ?? '',
      status: 'running',
      createdAt: now,
      updatedAt: now,
      startedAt: now,
      logs: [],
      toolOperations: [],
    };
    const slot: Slot = { record, generation: 0, logSeq: 0, consumed: false };
    this.slots.set(id, slot);
    this.log(slot, 'status', '开始执行');
    try {
      slot.worker = this.makeWorker(slot);
      this.startRun(slot, task);
      this.changed(false);
    } catch (e) {
      this.fail(slot, errorText(e, { nullText: '' }));
      this.changed(true);
    }
    return structuredClone(record);
  }

  private slotOf(id: string): Slot {
    const slot = this.slots.get(id);
    if (!slot) throw new Error(`子代理「${id}」不存在`);
    return slot;
  }

  async sendMessage(id: string, message: string): Promise<SubagentRecord> {
    const slot = this.slotOf(id);
    if (!slot.worker) throw new Error(`子代理「${id}」没有可继续的运行实例，请重新创建`);
    const text = cutText(message, LIMITS.task);
    if (!text) throw new Error('发送给子代理的消息不能为空');
    if (slot.record.status !== 'running') throw new Error(`子代理「${slot.record.name}」当前不是运行状态，请使用 followup_task 继续`);
    await slot.worker.steer(text);
    this.log(slot, 'message', `主代理追加：${text}`);
    this.changed(false);
    return structuredClone(slot.record);
  }

  async followUpTask(id: string, message: string): Promise<SubagentRecord> {
    const slot = this.slotOf(id);
    const text = cutText(message, LIMITS.task);
    if (!text) throw new Error('后续任务不能为空');
    const r = slot.record;
    if (r.status === 'running' && slot.worker) {
      await slot.worker.followUp(text);
      this.log(slot, 'message', `已排队后续任务：${text}`);
      this.changed(false);
      return structuredClone(r);
    }
    if (this.runningCount() >= this.maxConcurrent) throw new Error(`子代理并发上限为 ${this.maxConcurrent}，暂时无法继续该任务`);
    if (r.access === 'write' && this.writerRunning(r.id)) throw new Error('当前已有一个写子代理在运行；暂时无法继续另一个写子代理');
    if (!slot.worker) {
      try {
        slot.worker = this.makeWorker(slot);
      } catch (e) {
        this.fail(slot, errorText(e, { nullText: '' }));
        this.changed(true);
        throw e;
      }
    }
    r.status = 'running';
    delete r.error;
    delete r.result;
    delete r.artifactPath;
    delete r.finishedAt;
    r.startedAt = this.now();
    slot.consumed = false;
    this.log(slot, 'status', `继续执行：${text}`);
    this.startRun(slot, text);
    this.changed(false);
    return structuredClone(r);
  }

  async interrupt(id: string): Promise<SubagentRecord> {
    const slot = this.slotOf(id);
    const r = slot.record;
    if (r.status !== 'running') return structuredClone(r);
    slot.generation++;
    const worker = slot.worker;
    slot.worker = undefined;
    try {
      await worker?.interrupt();
    } catch {
      // the run is abandoned either way
    }
    try {
      await worker?.dispose();
    } catch {
      // as above
    }
    r.status = 'interrupted';
    r.error = '已由主代理中止';
    r.finishedAt = this.now();
    this.log(slot, 'status', '已中止', { isError: true });
    this.changed(true);
    return structuredClone(r);
  }

  /**
   * Waits for the chosen sub-agents (all when none are named) up to 60 s.
   * With `nextUnconsumed` it answers the earliest finished one not yet
   * handed out that way, or the ones still running.
   */
  async wait(options: { agentIds?: string[]; timeoutMs?: number; nextUnconsumed?: boolean } = {}): Promise<SubagentRecord[]> {
    const ids = options.agentIds?.length ? [...new Set(options.agentIds)] : [...this.slots.keys()];
    const chosen = ids.map((id) => this.slotOf(id));
    const limit = Math.min(60_000, Math.max(0, typeof options.timeoutMs === 'number' && Number.isFinite(options.timeoutMs) ? options.timeoutMs : 30_000));
    const deadline = Date.now() + limit;
    const race = async (): Promise<void> => {
      const runs = chosen.filter((s) => s.record.status === 'running').map((s) => s.running ?? Promise.resolve());
      if (runs.length === 0) return;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const left = Math.max(0, deadline - Date.now());
      await Promise.race([Promise.race(runs), new Promise<void>((r) => (timer = setTimeout(r, left)))]);
      clearTimeout(timer);
    };
    if (!options.nextUnconsumed) {
      if (chosen.every((s) => s.record.status === 'running')) await race();
      return chosen.map((s) => structuredClone(s.record));
    }
    const next = (): Slot | undefined =>
      chosen
        .filter((s) => s.record.status !== 'running' && !s.consumed)
        .sort((a, b) => (a.record.finishedAt ?? 0) - (b.record.finishedAt ?? 0))[0];
    let found = next();
    while (!found && chosen.some((s) => s.record.status === 'running') && Date.now() < deadline) {
      await race();
      found = next();
    }
    if (found) {
      found.consumed = true;
      return [structuredClone(found.record)];
    }
    return chosen.filter((s) => s.record.status === 'running').map((s) => structuredClone(s.record));
  }

  saveToolOperation(id: string, op: ToolOperation): void {
    const slot = this.slotOf(id);
    const list = slot.record.toolOperations;
    const at = list.findIndex((o) => o.executionId === op.executionId);
    if (at >= 0) list[at] = structuredClone(op);
    else list.push(structuredClone(op));
    this.changed(false);
  }

  replaceToolOperations(id: string, ops: ToolOperation[]): void {
    this.slotOf(id).record.toolOperations = structuredClone(ops);
    this.changed(false);
  }

  /** Replaces everything with stored records; a record left running becomes interrupted. */
  restore(stored: unknown): void {
    this.disposeWorkers();
    this.slots.clear();
    const list = Array.isArray(stored) ? stored : [];
    for (const raw of list) {
      if (this.slots.size >= this.maxAgents) break;
      const record = normalizeRecord(raw);
      if (!record || this.slots.has(record.id)) continue;
      const slot: Slot = { record, generation: 0, logSeq: record.logs.length, consumed: record.status !== 'running' };
      if (record.status === 'running') {
        const at = this.now();
        record.status = 'interrupted';
        record.error = RESTART_ERROR;
        record.finishedAt = at;
        record.updatedAt = at;
        record.logs.push({ id: `${record.id}:recovered:${at}`, at, kind: 'status', text: RESTART_ERROR, isError: true });
        if (record.logs.length > LIMITS.logs) record.logs.splice(0, record.logs.length - LIMITS.logs);
        slot.consumed = false;
      }
      this.slots.set(record.id, slot);
    }
    this.changed(true);
  }

  private disposeWorkers(): void {
    for (const s of this.slots.values()) {
      s.generation++;
      const w = s.worker;
      s.worker = undefined;
      try {
        void Promise.resolve(w?.interrupt()).catch(() => undefined);
        void Promise.resolve(w?.dispose()).catch(() => undefined);
      } catch {
        // disposal never stops the others
      }
    }
  }

  dispose(): void {
    this.disposeWorkers();
  }
}

const text = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

function normalizeOperation(v: unknown): ToolOperation | null {
  if (!isObject(v)) return null;
  if (!OP_STATUSES.includes(String(v.status)) || !text(v.executionId) || !text(v.toolName) || typeof v.retrySafe !== 'boolean' || !isValidTime(v.startedAt)) {
    return null;
  }
  const op = structuredClone(v) as unknown as ToolOperation;
  if (typeof op.error === 'string') op.error = cutText(op.error, LIMITS.error);
  if (op.result !== undefined && !(isObject(op.result) && Array.isArray((op.result as { content?: unknown }).content))) delete op.result;
  if (op.status === 'started') op.status = 'interrupted';
  return op;
}

function normalizeRecord(v: unknown): SubagentRecord | null {
  if (!isObject(v)) return null;
  if (!STATUSES.includes(String(v.status)) || !PROFILES.includes(String(v.profile))) return null;
  if (![v.id, v.parentSessionId, v.parentToolCallId, v.name, v.task].every(text)) return null;
  if (!isValidTime(v.createdAt) || !isValidTime(v.updatedAt)) return null;
  const profile = v.profile as SubagentProfile;
  const record: SubagentRecord = {
    id: String(v.id),
    parentSessionId: String(v.parentSessionId),
    parentToolCallId: String(v.parentToolCallId),
    name: cutText(v.name, LIMITS.name),
    task: cutText(v.task, LIMITS.task),
    profile,
    access: profile === 'general' && v.access === 'write' ? 'write' : 'read',
    cwdPath: typeof v.cwdPath === 'string' ? v.cwdPath : '',
    projectId: typeof v.projectId === 'string' ? v.projectId : '',
    status: v.status as SubagentStatus,
    createdAt: v.createdAt,
    updatedAt: v.updatedAt,
    logs: [],
    toolOperations: [],
  };
  if (isValidTime(v.startedAt)) record.startedAt = v.startedAt;
  if (isValidTime(v.finishedAt)) record.finishedAt = v.finishedAt;
  if (typeof v.result === 'string') record.result = cutText(v.result, LIMITS.result);
  if (typeof v.error === 'string') record.error = cutText(v.error, LIMITS.error);
  if (typeof v.artifactPath === 'string' && v.artifactPath.trim()) record.artifactPath = cutText(v.artifactPath, LIMITS.artifact);
  const logs = Array.isArray(v.logs) ? v.logs : [];
  for (const l of logs) {
    if (!isObject(l) || !text(l.id) || !isValidTime(l.at) || !LOG_KINDS.includes(String(l.kind)) || typeof l.text !== 'string' || l.text === '') continue;
    const entry: SubagentLog = { id: l.id, at: l.at, kind: l.kind as SubagentLog['kind'], text: cutText(l.text, LIMITS.logText) };
    if (typeof l.toolName === 'string') entry.toolName = l.toolName;
    if (l.isError === true) entry.isError = true;
    record.logs.push(entry);
  }
  record.logs = record.logs.slice(-LIMITS.logs);
  const ops = Array.isArray(v.toolOperations) ? v.toolOperations : [];
  record.toolOperations = ops.map(normalizeOperation).filter((o): o is ToolOperation => o !== null);
  return record;
}
