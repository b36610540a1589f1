// Tool cards and message helpers: result text of a tool call, what a card
// keeps of the result's details, ids and turn ids.
import type { AssistantChatMessage, ChatMessage, ToolCallCard } from './types';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A tool result's text parts joined by line feeds, or its JSON when it has none. */
export function resultText(result: unknown): string {
  const content = (result as { content?: unknown })?.content;
  if (Array.isArray(content)) {
    const parts = content.filter((c) => c && (c as { type?: unknown }).type === 'text').map((c) => text((c as { text?: unknown }).text));
    if (parts.length) return parts.join('\n');
  }
  try {
    return JSON.stringify(result ?? null);
  } catch {
    return String(result);
  }
}

export const detailsOf = (result: unknown): Record<string, unknown> => {
  const d = (result as { details?: unknown })?.details;
  return d && typeof d === 'object' && !Array.isArray(d) ? (d as Record<string, unknown>) : {};
};

/** Puts a finished call's outcome on its card. */
export function finishCard(card: ToolCallCard, result: unknown, isError: boolean): void {
  const d = detailsOf(result);
  card.status = isError ? 'error' : 'done';
  card.result = resultText(result);
  card.progress = undefined;
  if (typeof d.status === 'string') card.recoveryStatus = d.status;
  if (!isError && text(d.imageKey)) card.imageKey = text(d.imageKey);
  const diff = d.diff;
  if ((typeof diff === 'string' && diff) || (Array.isArray(diff) && diff.length)) {
    card.diff = diff;
    card.diffStat = d.stat;
    card.diffPath = text(d.path);
    card.before = typeof d.before === 'string' ? d.before : undefined;
    card.editAction = text(d.action);
    card.editRoot = text(d.root);
  }
  if (Array.isArray(d.todos)) card.todos = d.todos;
}

/** Eight random base-36 characters. */
export function newMessageId(): string {
  let s = '';
  for (let i = 0; i < 8; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/** The session id, ":turn:" and the smallest n no user message of the session uses yet. */
export function newTurnId(sessionId: string, messages: readonly ChatMessage[]): string {
  const used = new Set(messages.map((m) => (m.role === 'user' ? m.modelTurnId : undefined)).filter(Boolean));
  let n = 1;
  while (used.has(`${sessionId}:turn:${n}`)) n++;
  return `${sessionId}:turn:${n}`;
}

export const isEmptyAssistant = (m: ChatMessage | undefined): m is AssistantChatMessage =>
  !!m && m.role === 'assistant' && !m.text && !m.thinking && m.toolCalls.length === 0;

/** The tools whose success means the run wrote something. */
export const WRITING_TOOLS: readonly string[] = [
  'save_output', 'write_file', 'str_replace', 'import_shots', 'init_workspace', 'write_shots', 'write_assets',
  'write_voice_profiles', 'update_shot', 'write_story_plan', 'append_new_assets',
];

export const IMAGE_EXTENSIONS: readonly string[] = ['png', 'jpg', 'jpeg', 'webp', 'gif'];
export const MIME_OF: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif' };

/** The card of a tool call, searched from the newest assistant message. */
export function findCard(messages: readonly ChatMessage[], id: string): ToolCallCard | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.role === 'assistant') {
      const c = m.toolCalls.find((x) => x.id === id);
      if (c) return c;
    }
  }
  return undefined;
}
