// A session's resumable runtime: the agent's transcript, tool operations and
// usage in the validated form the session snapshot stores. Built from the
// live agent when there is one, else the stored runtime stands; anything
// JSON cannot hold keeps the last good runtime.
import type { AgentMessage } from '@mariozechner/pi-agent-core';
import { assertPersistable } from '../sessions/persistable';
import { profileForLine } from '../sessions/profiles';
import { type AgentRuntimeState, type TranscriptMessage as TranscriptEntry, sanitizeTranscript, validateRuntimeState } from '../sessions/runtimeState';
import type { ChatSessionState } from './types';

/** A deep copy of JSON data (also of reactive proxies, which structuredClone refuses). */
export const plainCopy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/** Whether JSON can hold the value as it is. */
export function isPersistable(value: unknown): boolean {
  try {
    assertPersistable(value);
    return true;
  } catch {
    return false;
  }
}

/** The validated, resumable form of a runtime, or null when it cannot be stored. */
export function validateRuntime(rt: AgentRuntimeState | null | undefined): AgentRuntimeState | null {
  if (!rt) return null;
  try {
    return validateRuntimeState(rt);
  } catch (e) {
    console.warn('[chatAgent] 运行状态无法保存：', e);
    return null;
  }
}

/** A runtime of the session's line with no model and no messages yet. */
export function blankRuntime(s: ChatSessionState, savedAt: number): Omit<AgentRuntimeState, 'messages'> {
  return {
    schemaVersion: 2,
    runtimeProfile: profileForLine(s.line).id,
    runtimeProfileVersion: 1,
    providerId: '',
    modelId: '',
    thinkingLevel: '',
    toolOperations: [],
    savedAt,
  };
}

/** The transcript the model sees: the live agent's, else the stored runtime's. */
export function transcript(s: ChatSessionState): TranscriptEntry[] {
  if (s.agent) return s.agent.state.messages as unknown as TranscriptEntry[];
  return s.runtime?.messages ?? [];
}

/** The runtime to store now: from the live agent, else the stored one. */
export function buildRuntime(s: ChatSessionState, now: () => number): AgentRuntimeState | null {
  if (!s.agent) return s.runtime;
  const model = s.agent.state.model as { provider?: string; id?: string; siteId?: string } | undefined;
  const messages = s.agent.state.messages as unknown as TranscriptEntry[];
  if (!isPersistable(messages)) return validateRuntime(s.runtime);
  const rt = validateRuntime({
    schemaVersion: 2,
    runtimeProfile: profileForLine(s.line).id,
    runtimeProfileVersion: 1,
    providerId: model?.siteId ?? s.runtime?.providerId ?? '',
    modelId: model?.id ?? s.runtime?.modelId ?? '',
    thinkingLevel: String(s.agent.state.thinkingLevel ?? ''),
    messages: plainCopy(messages),
    toolOperations: plainCopy(s.runtime?.toolOperations ?? []),
    usage: plainCopy(s.usage),
    savedAt: now(),
  });
  return rt ?? validateRuntime(s.runtime);
}

/** Validates a transcript and writes it to the agent, or to the stored runtime without one. */
export function replaceTranscript(s: ChatSessionState, messages: TranscriptEntry[], now: () => number): void {
  if (!isPersistable(messages)) return;
  const clean = sanitizeTranscript(messages);
  if (s.agent) s.agent.state.messages = clean as unknown as AgentMessage[];
  const base = s.runtime ?? buildRuntime(s, now);
  s.runtime = validateRuntime({ ...(base ?? blankRuntime(s, 0)), messages: clean } as AgentRuntimeState);
}

/** The session's state as the view's snapshot reads it: plain data, with a fresh runtime. */
export function sessionSnapshot(s: ChatSessionState, now: () => number): Record<string, unknown> {
  const runtime = buildRuntime(s, now);
  return plainCopy({
    sessionId: s.sessionId,
    line: s.line,
    cwdPath: s.cwdPath,
    projectId: s.projectId,
    execMode: s.execMode,
    goal: s.goal,
    activeModel: s.activeModel ? { ...s.activeModel } : null,
    messages: JSON.parse(JSON.stringify(s.messages)),
    todos: JSON.parse(JSON.stringify(s.todos)),
    subagents: JSON.parse(JSON.stringify(s.subagents)),
    readSkillPaths: [...s.readSkillPaths],
    readSkillProgress: { ...s.readSkillProgress },
    activeSkills: s.activeSkills.map((x) => ({ ...x })),
    pipelineMeta: s.pipelineMeta ? JSON.parse(JSON.stringify(s.pipelineMeta)) : null,
    pendingReviewStage: s.pendingReviewStage,
    runtime: runtime ? JSON.parse(JSON.stringify(runtime)) : null,
  });
}
