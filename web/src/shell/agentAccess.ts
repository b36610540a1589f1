// The shell's typed road to the chat agent and its notification centre. The
// agent module registers itself at page start; until then every call is a
// no-op and no question waits.
import { shallowRef } from 'vue';

export interface PendingQuestion {
  id: string;
  label: string;
  question: string;
}

export interface AgentAccess {
  syncProvider(): void | Promise<void>;
  requestOpenProject(id: string): void;
  requestFocusSession(sessionId: string): void;
  setActiveLine(line: string): void;
  activeSessionId(): string;
  /** The notification centre's waiting questions (reactive). */
  pendingQuestions(): readonly PendingQuestion[];
  removeQuestion(id: string): void;
  /** True once when the agent asks for the project plan. */
  takeOpenPlanRequest(): boolean;
}

const registered = shallowRef<AgentAccess | null>(null);

export function setAgentAccess(impl: AgentAccess | null): void {
  registered.value = impl;
}

export function agentAccess(): AgentAccess | null {
  return registered.value;
}

// The sessions store's wait for its writes, registered by the agent's
// sessions module; the close guard calls it before the window goes.
let sessionWritesFlush: (() => Promise<void>) | null = null;

export function setSessionWritesFlush(flush: (() => Promise<void>) | null): void {
  sessionWritesFlush = flush;
}

export function registeredSessionWritesFlush(): (() => Promise<void>) | null {
  return sessionWritesFlush;
}

// The chat store's checkpoint of every live session, run by the close guard
// before the window closes; registered when the agent is installed.
let chatCheckpoint: (() => Promise<void>) | null = null;

export function setChatSessionCheckpoint(fn: (() => Promise<void>) | null): void {
  chatCheckpoint = fn;
}

export function chatSessionCheckpoint(): (() => Promise<void>) | null {
  return chatCheckpoint;
}
