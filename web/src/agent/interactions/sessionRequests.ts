// What the chat store calls when a session's agent waits for the user: a
// question or a tool approval is requested per session, shown in the
// notification centre, and cleared again when answered or stopped.
// Checkpointing and scrolling stay with the caller.
import { STOPPED_TEXT, useChatInteractionsStore } from './chatInteractions';
import { notifyItemId, useNotifyCenterStore } from './notifyCenter';
import { redactForStorage } from '../sessions/persistable';

export const DEFAULT_SESSION_LABEL = 'AiMirel 对话';
export const APPROVAL_QUESTION_PREFIX = '需批准工具：';
export const SUMMARY_LIMIT = 200;

/** A session's name in the bar: its work's name, else its title, else the title of its first message. */
export function sessionLabel(o: { workName?: string | null; title?: string | null; firstMessageTitle?: string | null }): string {
  return (o.workName || o.title || o.firstMessageTitle || '').trim() || DEFAULT_SESSION_LABEL;
}

/** A first message as a label: secrets replaced as in the stored copy (before the cut, so a key cut short still goes), 30 characters. */
export function firstMessageTitle(text: string): string {
  return Array.from(redactForStorage(text.trim())).slice(0, 30).join('');
}

/** Tool arguments as JSON (their text form when JSON cannot write them), cut to 200 characters. */
export function approvalSummary(args: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(args) ?? String(args);
  } catch {
    text = String(args);
  }
  return text.length > SUMMARY_LIMIT ? `${text.slice(0, SUMMARY_LIMIT)}…` : text;
}

/** Clears the item once the request settles, unless a newer one of the session took its place. */
function clearWhenSettled<T>(p: Promise<T>, stillPending: () => boolean, id: string): Promise<T> {
  const notify = useNotifyCenterStore();
  const settle = (): void => {
    if (!stillPending()) notify.clear(id);
  };
  p.then(settle, settle);
  return p;
}

/** The session's agent asks the user; resolves with the answer text. */
export function askUserInSession(sessionId: string, label: string, question: string, options?: string[]): Promise<string> {
  const interactions = useChatInteractionsStore();
  const id = notifyItemId('ask', sessionId);
  const answer = interactions.requestAsk(sessionId, question, options);
  useNotifyCenterStore().set({ id, label, kind: 'ask', question });
  return clearWhenSettled(answer, () => interactions.pendingAsks.has(sessionId), id);
}

/** The session's agent asks to run a tool; resolves with the decision. */
export function requestToolApproval(sessionId: string, label: string, toolName: string, toolLabel: string, args: unknown): Promise<boolean> {
  const interactions = useChatInteractionsStore();
  const id = notifyItemId('approval', sessionId);
  const decision = interactions.requestApproval(sessionId, toolName, approvalSummary(args));
  useNotifyCenterStore().set({ id, label, kind: 'approval', question: APPROVAL_QUESTION_PREFIX + toolLabel });
  return clearWhenSettled(decision, () => interactions.pendingApprovals.has(sessionId), id);
}

/** The user's answer to the session's question (trimmed; blanks do nothing). True when it answered one. */
export function answerSessionQuestion(sessionId: string, text: string): boolean {
  const answered = useChatInteractionsStore().answerAsk(sessionId, text);
  if (answered) useNotifyCenterStore().clear(notifyItemId('ask', sessionId));
  return answered;
}

export function answerSessionApproval(sessionId: string, approved: boolean): boolean {
  const answered = useChatInteractionsStore().answerApproval(sessionId, approved);
  if (answered) useNotifyCenterStore().clear(notifyItemId('approval', sessionId));
  return answered;
}

/** Stopping, deleting or leaving a session: its requests are cancelled and its items cleared. */
export function stopSessionRequests(sessionId: string, reason: string = STOPPED_TEXT): void {
  useChatInteractionsStore().cancel(sessionId, reason);
  const notify = useNotifyCenterStore();
  notify.clear(notifyItemId('ask', sessionId));
  notify.clear(notifyItemId('approval', sessionId));
}
