// The `chatInteractions` store: at most one pending question and one pending
// approval per session, held as promises the session's agent awaits. A newer
// request of the same kind replaces (rejects) the older one; stopping a
// session rejects both.
import { defineStore } from 'pinia';
import { reactive } from 'vue';

export class ChatInteractionCancelledError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ChatInteractionCancelledError';
  }
}

export const ASK_REPLACED_TEXT = '交互已被同会话的新问题替代';
export const APPROVAL_REPLACED_TEXT = '交互已被同会话的新审批替代';
export const STOPPED_TEXT = '（用户已停止）';

export interface PendingAsk {
  sessionId: string;
  question: string;
  options?: string[];
  resolve(answer: string): void;
  reject(error: Error): void;
}

export interface PendingApproval {
  sessionId: string;
  toolName: string;
  summary: string;
  resolve(approved: boolean): void;
  reject(error: Error): void;
}

export const useChatInteractionsStore = defineStore('chatInteractions', () => {
  const pendingAsks = reactive(new Map<string, PendingAsk>());
  const pendingApprovals = reactive(new Map<string, PendingApproval>());

  /** Asks the user; the promise answers the text, or rejects when replaced or cancelled. */
  function requestAsk(sessionId: string, question: string, options?: string[]): Promise<string> {
    pendingAsks.get(sessionId)?.reject(new ChatInteractionCancelledError(ASK_REPLACED_TEXT));
    return new Promise<string>((resolve, reject) => {
      const entry: PendingAsk = { sessionId, question, resolve, reject };
      if (options && options.length > 0) entry.options = [...options];
      pendingAsks.set(sessionId, entry);
    });
  }

  /** Answers the session's question with the trimmed text; blanks answer nothing. True when one was answered. */
  function answerAsk(sessionId: string, answer: string): boolean {
    const text = String(answer ?? '').trim();
    const pending = pendingAsks.get(sessionId);
    if (!pending || !text) return false;
    pendingAsks.delete(sessionId);
    pending.resolve(text);
    return true;
  }

  function requestApproval(sessionId: string, toolName: string, summary: string): Promise<boolean> {
    pendingApprovals.get(sessionId)?.reject(new ChatInteractionCancelledError(APPROVAL_REPLACED_TEXT));
    return new Promise<boolean>((resolve, reject) => {
      pendingApprovals.set(sessionId, { sessionId, toolName, summary, resolve, reject });
    });
  }

  function answerApproval(sessionId: string, approved: boolean): boolean {
    const pending = pendingApprovals.get(sessionId);
    if (!pending) return false;
    pendingApprovals.delete(sessionId);
    pending.resolve(approved === true);
    return true;
  }

  /** Rejects both pending requests of the session with `reason`. */
  function cancel(sessionId: string, reason: string = STOPPED_TEXT): void {
    const ask = pendingAsks.get(sessionId);
    const approval = pendingApprovals.get(sessionId);
    pendingAsks.delete(sessionId);
    pendingApprovals.delete(sessionId);
    ask?.reject(new ChatInteractionCancelledError(reason));
    approval?.reject(new ChatInteractionCancelledError(reason));
  }

  return { pendingAsks, pendingApprovals, requestAsk, answerAsk, requestApproval, answerApproval, cancel };
});

export type ChatInteractionsStore = ReturnType<typeof useChatInteractionsStore>;
