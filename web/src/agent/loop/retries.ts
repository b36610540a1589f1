// Automatic retries of a plain conversation's transient failures on the
// fixed back-off: a notice says when, a later retry replaces a planned one,
// and the last failed answer is dropped before the agent continues.
import { classifyRunError, fluctuationLabel, MAX_AUTO_RETRIES, retryDelayMs } from '@/pipeline/failures';
import { humanizeError } from '@/shell/humanizeError';
import type { ChatSessionState } from './types';

export interface RetryHooks {
  timers: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout };
  pushError(s: ChatSessionState, text: string): void;
  pushNotice(s: ChatSessionState, text: string): void;
  compactBeforeSend(s: ChatSessionState): Promise<void>;
}

export function createRetries(h: RetryHooks) {
  function cancelRetry(s: ChatSessionState): void {
    if (s.retryTimer) h.timers.clearTimeout(s.retryTimer);
    s.retryTimer = null;
    s.retryGeneration += 1;
  }

  /** Plans an automatic retry of a transient failure; true when the error was handled here. */
  function planRetry(s: ChatSessionState, error: string): boolean {
    if (classifyRunError(error) !== 'transient') return false;
    const label = fluctuationLabel(error);
    if (s.stageRetry >= MAX_AUTO_RETRIES) {
      h.pushError(s, `${label}连续 ${MAX_AUTO_RETRIES} 次重试未恢复：${humanizeError(error)}\n网络恢复后请重新发送。`);
      return true;
    }
    cancelRetry(s);
    const delay = retryDelayMs(s.stageRetry + 1) ?? 60_000;
    s.stageRetry += 1;
    h.pushNotice(s, `${label}，${delay / 1000} 秒后自动重试本次对话（${s.stageRetry}/${MAX_AUTO_RETRIES}）…`);
    const generation = s.retryGeneration;
    s.retryTimer = h.timers.setTimeout(() => void fireRetry(s, generation), delay);
    return true;
  }

  async function fireRetry(s: ChatSessionState, generation: number): Promise<void> {
    s.retryTimer = null;
    const agent = s.agent;
    if (!agent) return;
    await agent.waitForIdle();
    if (s.retryGeneration !== generation || s.agent !== agent || s.busy || s.pipelineControlBusy || agent.signal) return;
    const msgs = agent.state.messages;
    const last = msgs[msgs.length - 1] as { role?: string; stopReason?: string } | undefined;
    if (last?.role === 'assistant' && last.stopReason === 'error') agent.state.messages = msgs.slice(0, -1);
    await h.compactBeforeSend(s);
    try {
      await agent.continue();
    } catch (e) {
      h.pushError(s, '对话请求失败：' + humanizeError(e));
    }
  }

  return { cancelRetry, planRetry };
}
