// The persisted form of an agent's own state (schema 2): the model
// transcript, the tool-operation ledger and the usage ledger, with the rules
// that keep a stored state resumable: validation, transcript sanitising,
// ledger pruning and usage accounting.
import { GENERAL_PROFILE, RUNTIME_PROFILE_VERSION, resolveRuntimeProfile, type RuntimeProfile, type RuntimeProfileId } from './profiles';
import { assertPersistable } from './persistable';

export const RUNTIME_SCHEMA_VERSION = 2;
/** Finished operations kept besides the ones recovery needs. */
export const KEPT_FINISHED_OPERATIONS = 16;

export type OperationStatus = 'started' | 'finished' | 'failed' | 'interrupted';

export interface ToolOperation {
  executionId: string;
  toolCallId?: string;
  toolName: string;
  inputHash?: string;
  status: OperationStatus;
  retrySafe: boolean;
  attempts?: number;
  startedAt: number;
  finishedAt?: number;
  result?: Record<string, unknown>;
  resultPending?: true;
  error?: string;
}

export interface UsageCounts {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  totalTokens: number;
}

export interface UsageTotals extends UsageCounts {
  requests: number;
}

export interface UsageLedger {
  last?: UsageCounts;
  totals: UsageTotals;
  lastCompaction?: { before: number; after: number; at: number };
}

/** One message of the model transcript, in the agent library's form. */
export type TranscriptMessage = Record<string, unknown> & { role: string };

export interface AgentRuntimeState {
  schemaVersion: 2;
  runtimeProfile: RuntimeProfileId;
  runtimeProfileVersion: 1;
  providerId: string;
  modelId: string;
  thinkingLevel: string;
  messages: TranscriptMessage[];
  toolOperations: ToolOperation[];
  usage?: UsageLedger;
  savedAt: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const jsonCopy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

// ---------------------------------------------------------------- usage

/** A whole, non-negative count: anything but a finite positive number counts 0. */
export function usageCount(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
}

export function emptyUsageLedger(): UsageLedger {
  return { totals: { requests: 0, input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0 } };
}

/** A request's counts, or null when it does not count (no input of any kind). */
export function requestUsage(usage: unknown): UsageCounts | null {
  if (!isObject(usage)) return null;
  const input = usageCount(usage.input);
  const output = usageCount(usage.output);
  const cacheRead = usageCount(usage.cacheRead);
  const cacheWrite = usageCount(usage.cacheWrite);
  if (input + cacheRead + cacheWrite <= 0) return null;
  return { input, output, cacheRead, cacheWrite, totalTokens: input + output + cacheRead + cacheWrite };
}

/** The ledger with one more request; one that does not count leaves it as it was. */
export function addUsageRequest(ledger: UsageLedger, usage: unknown): UsageLedger {
  const r = requestUsage(usage);
  if (!r) return ledger;
  const t = ledger.totals;
  return {
    ...ledger,
    last: r,
    totals: {
      requests: t.requests + 1,
      input: t.input + r.input,
      output: t.output + r.output,
      cacheRead: t.cacheRead + r.cacheRead,
      cacheWrite: t.cacheWrite + r.cacheWrite,
      totalTokens: t.totalTokens + r.totalTokens,
    },
  };
}

function normaliseUsageLedger(stored: Record<string, unknown>): UsageLedger {
  const ledger = emptyUsageLedger();
  const last = requestUsage(stored.last);
  if (last) ledger.last = last;
  const t = isObject(stored.totals) ? stored.totals : {};
  const totals = {
    requests: usageCount(t.requests),
    input: usageCount(t.input),
    output: usageCount(t.output),
    cacheRead: usageCount(t.cacheRead),
    cacheWrite: usageCount(t.cacheWrite),
    totalTokens: 0,
  };
  totals.totalTokens = totals.input + totals.output + totals.cacheRead + totals.cacheWrite;
  ledger.totals = totals;
  const c = isObject(stored.lastCompaction) ? stored.lastCompaction : null;
  if (c && usageCount(c.before) > 0 && usageCount(c.after) > 0) {
    ledger.lastCompaction = { before: usageCount(c.before), after: usageCount(c.after), at: usageCount(c.at) };
  }
  return ledger;
}

/** The stored ledger made sound, or recomputed from the transcript's assistant messages. */
export function rebuildUsageLedger(stored: unknown, messages: readonly TranscriptMessage[]): UsageLedger {
  if (isObject(stored)) return normaliseUsageLedger(stored);
  let ledger = emptyUsageLedger();
  for (const m of messages) if (m.role === 'assistant') ledger = addUsageRequest(ledger, m.usage);
  return ledger;
}

/** What the last request sent upstream: input, cache reads and cache writes. */
export const lastInputTokens = (ledger: UsageLedger | null | undefined): number =>
  ledger?.last ? ledger.last.input + ledger.last.cacheRead + ledger.last.cacheWrite : 0;

const ledgerWorthKeeping = (l: UsageLedger): boolean => !!l.last || l.totals.requests > 0 || !!l.lastCompaction;

// ---------------------------------------------------------------- transcript

function toolCallIds(message: TranscriptMessage): string[] {
  if (message.role !== 'assistant' || !Array.isArray(message.content)) return [];
  const ids: string[] = [];
  for (const block of message.content) {
    if (isObject(block) && block.type === 'toolCall') ids.push(text(block.id));
  }
  return ids;
}

/**
 * The transcript cut before any half-finished tool step: every assistant
 * message with tool calls must be followed by results answering all of them
 * before anything else, and no tool result may stand outside such a group.
 */
export function sanitizeTranscript(messages: readonly TranscriptMessage[]): TranscriptMessage[] {
  let groupStart = -1;
  let open = new Set<string>();
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    if (open.size > 0) {
      if (m.role === 'toolResult' && open.has(text(m.toolCallId))) {
        open.delete(text(m.toolCallId));
        continue;
      }
      return messages.slice(0, groupStart);
    }
    if (m.role === 'toolResult') return messages.slice(0, i);
    const ids = toolCallIds(m);
    if (ids.length > 0) {
      groupStart = i;
      open = new Set(ids);
    }
  }
  return open.size > 0 ? messages.slice(0, groupStart) : [...messages];
}

// ---------------------------------------------------------------- tool operations

const STATUSES: readonly OperationStatus[] = ['started', 'finished', 'failed', 'interrupted'];

/** One ledger entry in its stored shape, or null when it names no execution or tool. */
export function normalizeToolOperation(raw: unknown): ToolOperation | null {
  if (!isObject(raw)) return null;
  const executionId = text(raw.executionId);
  const toolName = text(raw.toolName);
  if (!executionId || !toolName) return null;
  // An unknown state is treated like an interruption: never replayed unasked.
  const status = STATUSES.includes(raw.status as OperationStatus) ? (raw.status as OperationStatus) : 'interrupted';
  const op: ToolOperation = {
    executionId,
    toolName,
    status,
    retrySafe: raw.retrySafe === true,
    startedAt: typeof raw.startedAt === 'number' && Number.isFinite(raw.startedAt) ? raw.startedAt : 0,
  };
  if (typeof raw.toolCallId === 'string' && raw.toolCallId) op.toolCallId = raw.toolCallId;
  if (typeof raw.inputHash === 'string' && raw.inputHash) op.inputHash = raw.inputHash;
  if (typeof raw.attempts === 'number' && Number.isInteger(raw.attempts) && raw.attempts > 0) op.attempts = raw.attempts;
  if (typeof raw.finishedAt === 'number' && Number.isFinite(raw.finishedAt)) op.finishedAt = raw.finishedAt;
  if (isObject(raw.result)) op.result = jsonCopy(raw.result);
  if (raw.resultPending === true) op.resultPending = true;
  if (typeof raw.error === 'string' && raw.error) op.error = raw.error;
  return op;
}

function newestSummaryAt(messages: readonly TranscriptMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.role === 'compactionSummary') return typeof m.timestamp === 'number' ? m.timestamp : 0;
  }
  return -Infinity;
}

/**
 * The ledger kept small: results the transcript already holds (or that a
 * summary has absorbed) are dropped, every started, interrupted or
 * result-pending entry stays, and of the rest the newest 16 stay.
 */
export function pruneToolOperations(raw: readonly unknown[], messages: readonly TranscriptMessage[]): ToolOperation[] {
  const summaryAt = newestSummaryAt(messages);
  const answered = new Set<string>();
  for (const m of messages) if (m.role === 'toolResult' && typeof m.toolCallId === 'string') answered.add(m.toolCallId);
  const ops: ToolOperation[] = [];
  for (const r of raw) {
    const op = normalizeToolOperation(r);
    if (!op) continue;
    if (op.status !== 'finished' || !op.result) {
      delete op.resultPending;
    } else {
      const doneAt = op.finishedAt ?? op.startedAt;
      const absorbed = !op.resultPending && doneAt <= summaryAt;
      if ((op.toolCallId && answered.has(op.toolCallId)) || absorbed) {
        delete op.result;
        delete op.resultPending;
      } else {
        op.resultPending = true;
      }
    }
    ops.push(op);
  }
  const kept: ToolOperation[] = [];
  let others = 0;
  for (let i = ops.length - 1; i >= 0; i--) {
    const op = ops[i]!;
    if (op.status === 'started' || op.status === 'interrupted' || op.resultPending) {
      kept.push(op);
      continue;
    }
    if ((op.finishedAt ?? op.startedAt) <= summaryAt) continue;
    if (others < KEPT_FINISHED_OPERATIONS) {
      kept.push(op);
      others++;
    }
  }
  return kept.reverse();
}

// ---------------------------------------------------------------- whole state

/**
 * The state checked and made resumable: persistable, schema 2, a known
 * profile, a transcript without half-finished tool steps, a sound usage
 * ledger and a pruned operation ledger. Throws when it cannot be used.
 */
export function validateRuntimeState(state: unknown, fallback: RuntimeProfile = GENERAL_PROFILE): AgentRuntimeState {
  return validateChecked(state, fallback, true);
}

function validateChecked(state: unknown, fallback: RuntimeProfile, check: boolean): AgentRuntimeState {
  if (check) assertPersistable(state);
  if (!isObject(state)) throw new Error('Runtime value is not JSON serializable');
  if (state.schemaVersion !== RUNTIME_SCHEMA_VERSION) {
    throw new Error(`Unsupported runtime schema version: ${String(state.schemaVersion)}`);
  }
  const profile = resolveRuntimeProfile(state.runtimeProfile, state.runtimeProfileVersion, fallback);
  // The messages are shared, never changed: the stored copy is made when written.
  const stored = Array.isArray(state.messages) ? (state.messages as TranscriptMessage[]) : [];
  const messages = sanitizeTranscript(stored.filter((m) => isObject(m) && typeof m.role === 'string'));
  const usage = rebuildUsageLedger(state.usage, messages);
  const out: AgentRuntimeState = {
    schemaVersion: 2,
    runtimeProfile: profile.id,
    runtimeProfileVersion: 1,
    providerId: text(state.providerId),
    modelId: text(state.modelId),
    thinkingLevel: text(state.thinkingLevel),
    messages,
    toolOperations: pruneToolOperations(Array.isArray(state.toolOperations) ? state.toolOperations : [], messages),
    savedAt: typeof state.savedAt === 'number' && Number.isFinite(state.savedAt) ? state.savedAt : 0,
  };
  if (ledgerWorthKeeping(usage)) out.usage = usage;
  return out;
}

/**
 * A stored runtime of any schema (absent, 1 or 2) brought to schema 2 for a
 * session of `sessionProfile`. Throws when it belongs to another profile.
 */
export function migrateRuntimeState(raw: unknown, sessionProfile: RuntimeProfile): AgentRuntimeState {
  assertPersistable(raw);
  if (!isObject(raw)) throw new Error('Runtime value is not JSON serializable');
  const schema = raw.schemaVersion;
  if (schema !== undefined && schema !== 1 && schema !== 2) {
    throw new Error(`Unsupported runtime schema version: ${String(schema)}`);
  }
  const explicit = raw.runtimeProfile;
  const legacyLine = raw.line;
  const profile = resolveRuntimeProfile(explicit || legacyLine, raw.runtimeProfileVersion, sessionProfile);
  if (explicit && (legacyLine === 'agent' || legacyLine === 'workspace')) {
    const fromLine = resolveRuntimeProfile(legacyLine, undefined, sessionProfile);
    if (fromLine.id !== profile.id) throw new Error(`Runtime profile ${profile.id} conflicts with legacy line ${legacyLine}`);
  }
  if (profile.id !== sessionProfile.id) {
    throw new Error(`Runtime profile ${profile.id} does not match session profile ${sessionProfile.id}`);
  }
  return validateChecked(
    {
      schemaVersion: 2,
      runtimeProfile: profile.id,
      runtimeProfileVersion: RUNTIME_PROFILE_VERSION,
      providerId: text(raw.providerId),
      modelId: text(raw.modelId),
      thinkingLevel: text(raw.thinkingLevel),
      messages: Array.isArray(raw.messages) ? raw.messages : [],
      toolOperations: (Array.isArray(raw.toolOperations) ? raw.toolOperations : []).map(normalizeToolOperation).filter(Boolean),
      usage: raw.usage,
      savedAt: typeof raw.savedAt === 'number' && Number.isFinite(raw.savedAt) ? raw.savedAt : 0,
    },
    sessionProfile,
    false,
  );
}
