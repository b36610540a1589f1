// What the chat view stores for a conversation and how it reads it back:
// the session's snapshot built from the chat store's live state, its title,
// the draft id of a new conversation, and the chat messages rebuilt from a
// stored snapshot.
import type { ChatMessage, ToolCallCard } from '@/agent/loop/types';
import type { TodoItem } from '@/agent/subagents/todos';
import { redactForStorage } from '@/agent/sessions/persistable';
import type { SessionSnapshot, ToolCallCard as StoredCard } from '@/agent/sessions/snapshot';

export const DEFAULT_TITLE = '创作对话';
const TITLE_CHARS = 28;
const TODO_STATES = new Set(['pending', 'in_progress', 'completed', 'cancelled']);

export interface QueuedMessage {
  id: string;
  text: string;
  attachments?: unknown[];
}

/** The id of a conversation that is not stored yet: "draft_" + time in base 36 + "_" + four random characters. */
export function draftSessionId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `draft_${now.toString(36)}_${tail}`;
}

/**
 * The first user message's words: leading "@name " mentions dropped, blanks
 * collapsed, secrets replaced as in the stored copy (before the cut, so a
 * key cut short still goes), 28 characters.
 */
export function sessionTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((m) => m.role === 'user');
  if (!first) return DEFAULT_TITLE;
  const text = redactForStorage(first.text.replace(/^(\s*@\S+\s+)+/u, '').replace(/\s+/g, ' ').trim());
  return text ? Array.from(text).slice(0, TITLE_CHARS).join('') : DEFAULT_TITLE;
}

/** The live state as `getRuntimeSessionState` gives it (a plain copy). */
export interface LiveSessionState {
  line?: string;
  goal?: string;
  execMode?: string;
  activeModel?: { siteId: string; modelName: string } | null;
  messages?: ChatMessage[];
  todos?: TodoItem[];
  subagents?: unknown[];
  pipelineMeta?: unknown;
  runtime?: unknown;
  readSkillPaths?: string[];
  readSkillProgress?: Record<string, number>;
  activeSkills?: Array<{ id: string; name: string }>;
}

/** A card as stored: without the text the file had before the edit. */
function storedCard(card: ToolCallCard): StoredCard {
  const { before: _before, ...rest } = card;
  return rest as StoredCard;
}

/** The snapshot of a conversation; null while it has no messages (nothing is stored then). */
export function buildSnapshot(live: LiveSessionState, queued: readonly QueuedMessage[] = []): SessionSnapshot | null {
  const messages = live.messages ?? [];
  if (!messages.length) return null;
  const chatMessages: SessionSnapshot['chatMessages'] = [];
  for (const m of messages) {
    if (m.role === 'user') chatMessages.push({ id: m.id, role: 'user', content: m.text, modelTurnId: m.modelTurnId, attachments: m.attachments ?? [] });
    else if (m.role === 'assistant') chatMessages.push({ id: m.id, role: 'assistant', content: m.text, thinking: m.thinking, toolCalls: m.toolCalls.map(storedCard) });
  }
  const snap: SessionSnapshot = { execMode: (live.execMode as SessionSnapshot['execMode']) ?? 'auto', line: live.line ?? 'agent', chatMessages };
  if (live.goal) snap.goal = live.goal;
  if (live.pipelineMeta) snap.pipeline = live.pipelineMeta;
  if (live.activeModel) snap.activeModel = { ...live.activeModel };
  if (live.todos?.length) snap.todos = live.todos.map((t) => ({ id: t.id, content: t.content, status: t.status }));
  if (live.subagents?.length) snap.subagents = live.subagents;
  if (live.runtime) snap.runtime = live.runtime as SessionSnapshot['runtime'];
  if (live.readSkillPaths?.length) snap.readSkillPaths = live.readSkillPaths;
  if (live.readSkillProgress && Object.keys(live.readSkillProgress).length) snap.readSkillProgress = live.readSkillProgress;
  if (live.activeSkills?.length) snap.activeSkills = live.activeSkills;
  if (queued.length) snap.queuedMessages = queued.map((q) => ({ id: q.id, text: q.text, attachments: q.attachments ?? [] }));
  return snap;
}

let restoredSeq = 0;
const restoredId = (prefix: string): string => `${prefix}-r${Date.now().toString(36)}-${(restoredSeq++).toString(36)}`;

/** The chat messages of a stored snapshot (ids made for entries that lack one). */
export function restoreMessages(snap: SessionSnapshot): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (const m of snap.chatMessages ?? []) {
    if (!m || typeof m !== 'object') continue;
    const id = typeof m.id === 'string' && m.id ? m.id : restoredId(m.role === 'user' ? 'u' : 'a');
    const text = typeof m.content === 'string' ? m.content : '';
    if (m.role === 'user') {
      out.push({ id, role: 'user', text, modelTurnId: typeof m.modelTurnId === 'string' ? m.modelTurnId : undefined, attachments: Array.isArray(m.attachments) ? (m.attachments as never) : [] });
    } else if (m.role === 'assistant') {
      const cards = Array.isArray(m.toolCalls) ? (m.toolCalls as unknown as ToolCallCard[]) : [];
      out.push({ id, role: 'assistant', text, thinking: typeof m.thinking === 'string' ? m.thinking : '', toolCalls: cards });
    }
  }
  return out;
}

/** Stored todos: unknown statuses become "pending", missing ids "t" + position. */
export function restoreTodos(list: unknown): TodoItem[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((t): t is Record<string, unknown> => !!t && typeof t === 'object')
    .map((t, i) => ({
      id: typeof t.id === 'string' && t.id ? t.id : `t${i + 1}`,
      content: typeof t.content === 'string' ? t.content : '',
      status: (TODO_STATES.has(String(t.status)) ? t.status : 'pending') as TodoItem['status'],
    }));
}

/** "【我】…", "【AI】…" blocks joined by blank lines: the conversation as text to copy. */
export function conversationText(messages: readonly ChatMessage[]): string {
  return messages
    .filter((m) => m.text.trim())
    .map((m) => `【${m.role === 'user' ? '我' : m.role === 'assistant' ? 'AI' : '系统'}】\n${m.text}`)
    .join('\n\n');
}
