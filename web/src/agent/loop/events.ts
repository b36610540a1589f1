// The agent's events of one session become its visible conversation: a run's
// start resets the run's guards, streamed text and thinking grow the
// assistant message, tool executions become cards, and each finished model
// request adds its usage and asks for a checkpoint.
import type { Agent, AgentEvent } from '@mariozechner/pi-agent-core';
import { addUsageRequest } from '../sessions/runtimeState';
import { WRITING_TOOLS, findCard, newMessageId, resultText } from './cards';
import type { AssistantChatMessage, ChatMessage, ChatSessionState, ToolCallCard } from './types';

export interface EventHooks {
  push(s: ChatSessionState, m: ChatMessage): void;
  /** The busy sessions changed: the silence clock starts or stops. */
  busyChanged(): void;
  checkpoint(id: string, immediate: boolean): void;
  toolEnd(s: ChatSessionState, e: Extract<AgentEvent, { type: 'tool_execution_end' }>): void;
  runEnd(s: ChatSessionState, agent: Agent): Promise<void>;
}

/** The assistant message being streamed, if any. */
function streamingMessage(s: ChatSessionState): AssistantChatMessage | null {
  if (!s.streamingId) return null;
  const last = s.messages[s.messages.length - 1];
  if (last && last.id === s.streamingId) return last as AssistantChatMessage;
  return (s.messages.find((m) => m.id === s.streamingId) as AssistantChatMessage | undefined) ?? null;
}

function lastAssistant(s: ChatSessionState): AssistantChatMessage | null {
  for (let i = s.messages.length - 1; i >= 0; i--) if (s.messages[i]!.role === 'assistant') return s.messages[i] as AssistantChatMessage;
  return null;
}

/** The handler of a session's agent events; events of an agent the session no longer holds are dropped. */
export function createEventHandler(hooks: EventHooks) {
  return function onEvent(s: ChatSessionState, agent: Agent, e: AgentEvent): Promise<void> | void {
    if (s.agent !== agent) return;
    s.lastEventAt = Date.now();
    switch (e.type) {
      case 'agent_start':
        s.agentRunGeneration += 1;
        s.busy = true;
        hooks.busyChanged();
        s.lastAgentError = '';
        s.lastStopReason = '';
        s.userAborted = false;
        s.savedThisRun = false;
        s.runToolResults = [];
        s.toolCallNames = {};
        s.toolFailureBreaker.resetRun();
        s.toolFailureBreaker.resetBulkRun();
        s.toolFailureGuard.reset();
        s.toolNoProgressGuard.reset();
        s.toolFailureStopped = false;
        s.pipelineAwaitingAdvance = false;
        s.overflowCompactionTried = false;
        return;
      case 'message_start':
        if ((e.message as { role?: string }).role === 'assistant') {
          const m: AssistantChatMessage = { id: newMessageId(), role: 'assistant', text: '', thinking: '', toolCalls: [] };
          hooks.push(s, m);
          s.streamingId = m.id;
        }
        return;
      case 'message_update': {
        const ev = e.assistantMessageEvent;
        const m = streamingMessage(s);
        if (!m) return;
        if (ev.type === 'text_delta') m.text += ev.delta;
        else if (ev.type === 'thinking_delta') m.thinking += ev.delta;
        return;
      }
      case 'tool_execution_start': {
        s.toolCallNames[e.toolCallId] = e.toolName;
        if (WRITING_TOOLS.includes(e.toolName)) s.savedThisRun = true;
        const card: ToolCallCard = { id: e.toolCallId, name: e.toolName, args: e.args, status: 'running' };
        const target = streamingMessage(s) ?? lastAssistant(s);
        if (target) target.toolCalls.push(card);
        return;
      }
      case 'tool_execution_update': {
        const card = findCard(s.messages, e.toolCallId);
        if (card) card.progress = resultText(e.partialResult);
        return;
      }
      case 'tool_execution_end':
        hooks.toolEnd(s, e);
        return;
      case 'message_end': {
        s.streamingId = '';
        const msg = e.message as { role?: string; stopReason?: string; errorMessage?: string; usage?: unknown };
        if (msg.role === 'assistant') {
          const shown = lastAssistant(s);
          if (shown && msg.stopReason) shown.stopReason = msg.stopReason;
          if (msg.stopReason) {
            s.lastStopReason = msg.stopReason;
            if (msg.errorMessage) s.lastAgentError = msg.errorMessage;
          }
          const usage = addUsageRequest(s.usage, msg.usage);
          if (usage !== s.usage) {
            s.usage = usage;
            const u = s.usage.last!;
            console.info(`[cache] ${s.sessionId} input=${u.input} cacheRead=${u.cacheRead} cacheWrite=${u.cacheWrite} output=${u.output}`);
            hooks.checkpoint(s.sessionId, true);
          }
        } else if (msg.role === 'toolResult') hooks.checkpoint(s.sessionId, true);
        return;
      }
      case 'agent_end':
        return hooks.runEnd(s, agent);
      default:
        return;
    }
  };
}
