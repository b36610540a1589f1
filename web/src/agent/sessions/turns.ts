// Turn operations on a model transcript, for editing and deleting chat
// messages: a transcript user message carries `appTurnId`, the same value as
// the `modelTurnId` of its chat message.
import type { TranscriptMessage } from './runtimeState';

export interface ChatMessageLike {
  id: string;
  role: string;
  content?: unknown;
  modelTurnId?: string;
}

const turnIndex = (messages: readonly TranscriptMessage[], turnId: string): number =>
  messages.findIndex((m) => m.role === 'user' && m.appTurnId === turnId);

/** The transcript before the user message of turn `turnId`; null when no message carries it. */
export function cutBeforeTurn(messages: readonly TranscriptMessage[], turnId: string): TranscriptMessage[] | null {
  const at = turnIndex(messages, turnId);
  return at < 0 ? null : messages.slice(0, at);
}

function deleteRange(
  messages: readonly TranscriptMessage[],
  from: string,
  until: string | undefined,
  keepUser: boolean,
): TranscriptMessage[] | null {
  const start = turnIndex(messages, from);
  if (start < 0) return null;
  let end = messages.length;
  if (until !== undefined) {
    const u = messages.findIndex((m, i) => i > start && m.role === 'user' && m.appTurnId === until);
    if (u < 0) return null;
    end = u;
  }
  return [...messages.slice(0, keepUser ? start + 1 : start), ...messages.slice(end)];
}

/** The transcript without turn `from` up to (excluding) turn `until`, or to the end. */
export function deleteTurns(messages: readonly TranscriptMessage[], from: string, until?: string): TranscriptMessage[] | null {
  return deleteRange(messages, from, until, false);
}

/** The same, keeping the user message of turn `from` (its reply goes). */
export function deleteTurnReply(messages: readonly TranscriptMessage[], from: string, until?: string): TranscriptMessage[] | null {
  return deleteRange(messages, from, until, true);
}

export interface LegacyTurnMapping {
  /** The transcript with the new turn id on the edited message's transcript message. */
  messages: TranscriptMessage[];
  /** The id the edited chat message must take as its `modelTurnId`. */
  turnId: string;
}

/**
 * For a session saved before turn ids existed: matches the transcript's user
 * messages in order with the chat's user messages and gives the edited one a
 * new turn id. Null when counts or the ids already present disagree.
 */
export function mapLegacyTurn(
  sessionId: string,
  messages: readonly TranscriptMessage[],
  chat: readonly ChatMessageLike[],
  editedChatId: string,
  now: number = Date.now(),
): LegacyTurnMapping | null {
  const users = messages.map((m, i) => ({ m, i })).filter(({ m }) => m.role === 'user');
  const chatUsers = chat.filter((c) => c.role === 'user');
  if (users.length !== chatUsers.length) return null;
  let target = -1;
  for (let k = 0; k < users.length; k++) {
    const present = users[k]!.m.appTurnId;
    const chatTurn = chatUsers[k]!.modelTurnId;
    if (present !== undefined && present !== chatTurn) return null;
    if (chatUsers[k]!.id === editedChatId) target = k;
  }
  if (target < 0) return null;
  const turnId = `${sessionId}:legacy:${now}`;
  const out = [...messages];
  const at = users[target]!.i;
  out[at] = { ...out[at]!, appTurnId: turnId };
  return { messages: out, turnId };
}

export interface RebuiltTranscript {
  messages: TranscriptMessage[];
  /** Chat message id → the turn id it must take. */
  assignedTurnIds: Record<string, string>;
}

const EMPTY_USAGE = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0, cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } };

const contentText = (c: unknown): string => (typeof c === 'string' ? c : '');

/** Which model the rebuilt assistant messages are attributed to (the session's current one). */
export interface RebuildSource {
  api?: string;
  provider?: string;
  model?: string;
}

/** A transcript made from the visible chat alone, giving turn ids to user messages that have none. */
export function rebuildTranscriptFromChat(
  sessionId: string,
  chat: readonly ChatMessageLike[],
  now: number = Date.now(),
  source: RebuildSource = {},
): RebuiltTranscript {
  const messages: TranscriptMessage[] = [];
  const assignedTurnIds: Record<string, string> = {};
  let n = 0;
  for (const c of chat) {
    if (c.role === 'user') {
      n++;
      let turnId = c.modelTurnId;
      if (!turnId) {
        turnId = `${sessionId}:legacy:${now}:${n}`;
        assignedTurnIds[c.id] = turnId;
      }
      messages.push({ role: 'user', content: contentText(c.content), timestamp: now, appTurnId: turnId });
    } else if (c.role === 'assistant') {
      messages.push({
        role: 'assistant',
        content: [{ type: 'text', text: contentText(c.content) }],
        api: source.api ?? '',
        provider: source.provider ?? '',
        model: source.model ?? '',
        usage: structuredClone(EMPTY_USAGE),
        stopReason: 'stop',
        timestamp: now,
      });
    }
  }
  return { messages, assignedTurnIds };
}
