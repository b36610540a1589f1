// Editing and deleting turns of a conversation: the transcript is cut by
// turn id (or rebuilt from the conversation for old sessions), so the model
// resumes exactly before the edited turn and a deleted reply leaves its
// question in place.
import type { Agent } from '@mariozechner/pi-agent-core';
import { humanizeError } from '@/shell/humanizeError';
import type { ToastKind } from '../assembly/services';
import { IMAGE_REFUSED_TEXT, NO_CONFIG_TEXT } from './texts';
import type { AgentRuntimeState, TranscriptMessage as TranscriptEntry } from '../sessions/runtimeState';
import { cutBeforeTurn, deleteTurnReply, deleteTurns, mapLegacyTurn, rebuildTranscriptFromChat, type ChatMessageLike } from '../sessions/turns';
import type { Attachment, ChatSessionState, UserChatMessage } from './types';

type Image = { type: 'image'; data: string; mimeType: string };

export interface TurnEditingContext {
  active(): ChatSessionState;
  now(): number;
  toast(text: string, kind: ToastKind): void;
  pushError(s: ChatSessionState, text: string): void;
  abortSession(s: ChatSessionState): void;
  buildRuntime(s: ChatSessionState): AgentRuntimeState | null;
  replaceTranscript(s: ChatSessionState, messages: TranscriptEntry[]): void;
  dropAgent(s: ChatSessionState): void;
  sync(s: ChatSessionState): void;
  ensureAgent(s: ChatSessionState): Promise<Agent | null>;
  readImages(s: ChatSessionState, attachments: Attachment[]): Promise<Image[]>;
  acceptsImages(agent: Agent): boolean;
  runTurn(s: ChatSessionState, agent: Agent, text: string, images: unknown[], turnId?: string): Promise<void>;
  transcript(s: ChatSessionState): TranscriptEntry[];
  checkpoint(id: string, immediate: boolean): void;
}

/** The compaction summary a transcript starts from, if any. */
const summaryOf = (messages: readonly TranscriptEntry[]): TranscriptEntry | undefined => messages.find((m) => m.role === 'compactionSummary');

/** The conversation's user messages and answered assistant texts, in the form the transcript rules read. */
const chatLike = (s: ChatSessionState): ChatMessageLike[] =>
  s.messages
    .filter((m) => m.role === 'user' || (m.role === 'assistant' && m.text))
    .map((m) => ({ id: m.id, role: m.role, content: m.text, ...(m.role === 'user' && m.modelTurnId ? { modelTurnId: m.modelTurnId } : {}) }));

export function createTurnEditing(ctx: TurnEditingContext) {
  const { active, now, toast, pushError, abortSession, buildRuntime, replaceTranscript, dropAgent, sync, ensureAgent, readImages, acceptsImages, runTurn, transcript, checkpoint } = ctx;

async function editAndResend(messageId: string, newText: string, attachmentNotes = '', attachments?: Attachment[]): Promise<void> {
  const t = String(newText ?? '').trim();
  if (!t) return;
  const s = active();
  const index = s.messages.findIndex((m) => m.id === messageId);
  const msg = s.messages[index];
  if (!msg || msg.role !== 'user') return;
  const text = attachmentNotes ? `${t}\n\n${attachmentNotes}` : t;
  const atts = attachments ?? msg.attachments ?? [];
  let images: Array<{ type: 'image'; data: string; mimeType: string }>;
  try {
    images = await readImages(s, atts);
  } catch (e) {
    toast('读取图片附件失败：' + humanizeError(e), 'err');
    return;
  }
  if (s.agent) {
    abortSession(s);
    await s.agent.waitForIdle();
  }
  const rt = buildRuntime(s);
  const full = rt?.messages ?? [];
  let resumeFrom: TranscriptEntry[];
  let turnId = msg.modelTurnId;
  if (turnId) {
    const cut = cutBeforeTurn(full, turnId);
    if (cut) resumeFrom = cut;
    else {
      const summary = summaryOf(full);
      resumeFrom = summary ? [summary] : [];
      toast('该消息已归入摘要，已基于摘要分支重开（IDE 式从该点重推理）', 'info');
    }
  } else {
    const legacy = mapLegacyTurn(s.sessionId, full, chatLike(s), messageId, now());
    if (!legacy) {
      toast('这条旧会话消息没有稳定模型映射，无法安全编辑；请从最新消息继续或新建对话', 'warn');
      return;
    }
    resumeFrom = cutBeforeTurn(legacy.messages, legacy.turnId) ?? [];
    turnId = legacy.turnId;
  }
  dropAgent(s);
  replaceTranscript(s, resumeFrom);
  s.messages.splice(index + 1);
  const edited = s.messages[index] as UserChatMessage;
  edited.text = t;
  edited.modelTurnId = turnId;
  edited.attachments = atts;
  s.userAborted = false;
  sync(s);
  s.lastAgentError = '';
  let agent: Agent | null;
  try {
    agent = await ensureAgent(s);
  } catch (e) {
    pushError(s, '初始化对话失败：' + humanizeError(e));
    return;
  }
  if (!agent) {
    pushError(s, s.lastAgentError || NO_CONFIG_TEXT);
    return;
  }
  if (images.length && !acceptsImages(agent)) {
    edited.modelTurnId = undefined;
    pushError(s, IMAGE_REFUSED_TEXT);
    return;
  }
  await runTurn(s, agent, text, images, turnId);
}

/** Gives user messages without a turn id one, rebuilding the transcript from the conversation. */
function ensureTurnIds(s: ChatSessionState): void {
  const model = (s.agent?.state.model ?? {}) as { api?: string; provider?: string; id?: string };
  const { messages, assignedTurnIds: assigned } = rebuildTranscriptFromChat(s.sessionId, chatLike(s), now(), { api: model.api, provider: model.provider, model: model.id });
  for (const m of s.messages) if (m.role === 'user' && assigned[m.id]) m.modelTurnId = assigned[m.id];
  replaceTranscript(s, messages);
}

function nextTurnAfter(s: ChatSessionState, index: number): string | undefined {
  for (let i = index + 1; i < s.messages.length; i++) {
    const m = s.messages[i]!;
    if (m.role === 'user' && m.modelTurnId) return m.modelTurnId;
  }
  return undefined;
}

function deleteMessage(id: string): void {
  const s = active();
  const index = s.messages.findIndex((m) => m.id === id);
  const msg = s.messages[index];
  if (!msg) return;
  if (msg.role === 'error' || msg.role === 'notice') {
    s.messages.splice(index, 1);
    return;
  }
  const running = s.busy || !!s.agent?.signal;
  if (msg.role === 'user') {
    if (running) {
      toast('请先停止当前生成，再删除用户轮次', 'warn');
      return;
    }
    let end = index + 1;
    while (end < s.messages.length && s.messages[end]!.role !== 'user') end++;
    if (s.agent || s.runtime) {
      if (!msg.modelTurnId) ensureTurnIds(s);
      const cut = deleteTurns(transcript(s), msg.modelTurnId!, nextTurnAfter(s, index));
      if (cut) replaceTranscript(s, cut);
      else toast('该消息已归入摘要，仅从界面移除（摘要保留）', 'info');
    }
    s.messages.splice(index, end - index);
  } else {
    if (running) {
      toast('请先停止当前生成，再删除回复', 'warn');
      return;
    }
    let u = index - 1;
    while (u >= 0 && s.messages[u]!.role !== 'user') u--;
    const user = s.messages[u] as UserChatMessage | undefined;
    if (user && (s.agent || s.runtime)) {
      if (!user.modelTurnId) ensureTurnIds(s);
      const cut = deleteTurnReply(transcript(s), user.modelTurnId!, nextTurnAfter(s, u));
      if (cut) replaceTranscript(s, cut);
      else toast('该回复已归入摘要，仅从界面移除（摘要保留）', 'info');
    }
    s.messages.splice(index, 1);
  }
  checkpoint(s.sessionId, true);
}

  return { editAndResend, deleteMessage };
}
