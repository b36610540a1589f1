// A session's chat state as it is stored: normalising a snapshot (line,
// profile, runtime migration), preparing one for resuming (interrupted tool
// operations become error cards), the index fields it yields and its stored
// copy (no pre-edit file texts, no secrets in clear).
import { GENERAL_PROFILE, PRODUCTION_PROFILE, type RuntimeProfile, type SessionLine } from './profiles';
import { migrateRuntimeState, validateRuntimeState, type AgentRuntimeState, type ToolOperation } from './runtimeState';
import { redactForStorage } from './persistable';

export interface ToolCallCard {
  id: string;
  name: string;
  args: unknown;
  status: 'running' | 'done' | 'error' | string;
  result?: string;
  before?: string;
  [key: string]: unknown;
}

export interface UserChatMessage {
  id: string;
  role: 'user';
  content: string;
  modelTurnId?: string;
  attachments?: unknown[];
  [key: string]: unknown;
}

export interface AssistantChatMessage {
  id: string;
  role: 'assistant';
  content: string;
  thinking?: string;
  toolCalls?: ToolCallCard[];
  [key: string]: unknown;
}

export type ChatMessage = UserChatMessage | AssistantChatMessage;

export interface SessionSnapshot {
  goal?: string;
  execMode?: 'auto' | 'plan' | 'full';
  pipeline?: unknown;
  line?: SessionLine | string;
  activeModel?: { siteId: string; modelName: string };
  todos?: Array<{ id: string; content: string; status: string }>;
  subagents?: unknown;
  runtime?: AgentRuntimeState | Record<string, unknown>;
  readSkillPaths?: string[];
  readSkillProgress?: Record<string, number>;
  activeSkills?: Array<{ id: string; name: string }>;
  queuedMessages?: Array<{ id: string; text: string; attachments?: unknown[] }>;
  finalText?: string;
  chatMessages: ChatMessage[];
  [key: string]: unknown;
}

export const SEARCH_LIMIT = 2048;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const hasPipeline = (s: { pipeline?: unknown }): boolean => s.pipeline !== undefined && s.pipeline !== null;

/** The session's line: the snapshot's, else "workspace" with a pipeline record, else "agent". */
export function lineOfSnapshot(s: SessionSnapshot | null | undefined): SessionLine {
  if (s?.line === 'agent' || s?.line === 'workspace') return s.line;
  return s && hasPipeline(s) ? 'workspace' : 'agent';
}

/** A workspace session keeps only its work, an agent session only its folder. */
export function applyLineRule<T extends { projectId?: string; cwdPath?: string }>(line: SessionLine, rec: T): T {
  const out = { ...rec };
  if (line === 'workspace') delete out.cwdPath;
  else delete out.projectId;
  return out;
}

function sessionProfileOf(s: SessionSnapshot, runtime: Record<string, unknown>): RuntimeProfile {
  if (s.line === 'workspace') return PRODUCTION_PROFILE;
  if (s.line === 'agent') return GENERAL_PROFILE;
  if (hasPipeline(s)) return PRODUCTION_PROFILE;
  const named = runtime.runtimeProfile || runtime.line;
  return named === 'production' || named === 'workspace' ? PRODUCTION_PROFILE : GENERAL_PROFILE;
}

function copyWithout<T extends object>(value: T, key: string): T {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(value)) if (k !== key) out[k] = (value as Record<string, unknown>)[k];
  // A JSON copy: the chat view may hand in reactive proxies, which structuredClone refuses.
  return JSON.parse(JSON.stringify(out)) as T;
}

/**
 * A deep copy with a sound line and, when its runtime can be migrated to the
 * session's profile, that runtime; otherwise the runtime is dropped and the
 * rest kept. The caller's snapshot is not changed.
 */
export function normalizeSnapshot(snapshot: SessionSnapshot | null | undefined): SessionSnapshot {
  const src = isObject(snapshot) ? snapshot : ({ chatMessages: [] } as SessionSnapshot);
  // Shallow: nothing below is changed here, and the stored copy is made when written.
  const out = { ...src } as SessionSnapshot;
  delete out.runtime;
  out.chatMessages = Array.isArray(out.chatMessages) ? [...out.chatMessages] : [];
  const runtime = src.runtime;
  if (!isObject(runtime)) return out;
  const profile = sessionProfileOf(src, runtime);
  if (out.line !== 'agent' && out.line !== 'workspace') out.line = profile.line;
  try {
    out.runtime = migrateRuntimeState(runtime, profile);
  } catch (e) {
    console.warn('[sessions] 会话运行状态无法恢复，已丢弃：', e instanceof Error ? e.message : e);
  }
  return out;
}

export function interruptedExplanation(op: ToolOperation): string {
  return op.retrySafe
    ? `工具「${op.toolName}」在上次退出时中断；重新发起相同只读请求时将使用历史账本安全重试。`
    : `工具「${op.toolName}」在上次退出时中断且可能已产生副作用，不会自动重放；请先人工核对产物，重新发起同一操作时仍需明确确认。`;
}

/**
 * A snapshot ready for resuming: normalised, its runtime validated, and
 * every operation that was still running when the program ended marked
 * interrupted and shown as an error card.
 */
export function prepareSnapshot(snapshot: SessionSnapshot | null | undefined): SessionSnapshot {
  // A copy of its own: the cards below are changed in place.
  const out = normalizeSnapshot(isObject(snapshot) ? (copyWithout(snapshot, '') as SessionSnapshot) : snapshot);
  if (!out.runtime) return out;
  let runtime: AgentRuntimeState;
  try {
    runtime = validateRuntimeState(out.runtime, lineOfSnapshot(out) === 'workspace' ? PRODUCTION_PROFILE : GENERAL_PROFILE);
  } catch (e) {
    console.warn('[sessions] 会话运行状态校验失败，已丢弃：', e instanceof Error ? e.message : e);
    delete out.runtime;
    return out;
  }
  runtime.toolOperations = runtime.toolOperations.map((op) => (op.status === 'started' ? { ...op, status: 'interrupted' } : op));
  out.runtime = runtime;
  for (const op of runtime.toolOperations) {
    if (op.status !== 'interrupted') continue;
    const cardId = op.toolCallId || op.executionId;
    const result = interruptedExplanation(op);
    let found = false;
    for (const m of out.chatMessages) {
      if (m.role !== 'assistant' || !Array.isArray(m.toolCalls)) continue;
      for (const card of m.toolCalls) {
        if (card.id === cardId) {
          card.status = 'error';
          card.result = result;
          found = true;
        }
      }
    }
    if (!found) {
      out.chatMessages.push({
        id: `recovery:${op.executionId}`,
        role: 'assistant',
        content: '',
        thinking: '',
        toolCalls: [{ id: cardId, name: op.toolName, args: {}, status: 'error', result }],
      });
    }
  }
  return out;
}

/** Title, goal, final text and every chat message's content, cut to 2,048 characters. */
export function searchTextOf(title: string, s: SessionSnapshot): string {
  const parts = [title, s.goal ?? '', typeof s.finalText === 'string' ? s.finalText : ''];
  for (const m of s.chatMessages) parts.push(typeof m.content === 'string' ? m.content : '');
  const joined = parts.join('\n');
  return joined.length > SEARCH_LIMIT ? joined.slice(0, SEARCH_LIMIT) : joined;
}

/** Tool cards without their pre-edit file text (secrets are replaced when it is written). */
export function withoutEditTexts(s: SessionSnapshot): SessionSnapshot {
  const chatMessages = s.chatMessages.map((m) => {
    if (m.role !== 'assistant' || !Array.isArray(m.toolCalls) || !m.toolCalls.some((c) => c && 'before' in c)) return m;
    return { ...m, toolCalls: m.toolCalls.map((c) => (c && 'before' in c ? copyWithout(c, 'before') : c)) };
  });
  return { ...s, chatMessages };
}

/** The copy that goes to disk: tool cards without their pre-edit text, secrets replaced. */
export function storedSnapshot(s: SessionSnapshot): SessionSnapshot {
  return redactForStorage(withoutEditTexts(s));
}
