// A fresh in-memory state of one conversation, and small helpers on it.
import { markRaw } from 'vue';
import { ToolFailureBreaker } from '@/pipeline/breaker';
import { NoProgressGuard, ToolFailureGuard } from './guards';
import { emptyUsageLedger } from '../sessions/runtimeState';
import type { ChatSessionState, SessionModel } from './types';

export function createSessionState(sessionId: string): ChatSessionState {
  return {
    sessionId,
    line: 'agent',
    cwdPath: '',
    projectId: '',
    execMode: 'auto',
    goal: '',
    agent: null,
    runtime: null,
    unsub: null,
    activeModel: null,
    messages: [],
    streamingId: '',
    busy: false,
    lastEventAt: 0,
    queuedCount: 0,
    lastAgentError: '',
    lastStopReason: '',
    userAborted: false,
    savedThisRun: false,
    runToolResults: [],
    toolCallNames: {},
    agentRunGeneration: 0,
    toolFailureBreaker: markRaw(new ToolFailureBreaker(3, 5)),
    toolFailureGuard: markRaw(new ToolFailureGuard(3)),
    toolNoProgressGuard: markRaw(new NoProgressGuard(6)),
    toolFailureStopped: false,
    stageRetry: 0,
    toolRecoveryRetry: 0,
    narrationContinuationRetry: 0,
    overflowCompactionTried: false,
    usage: emptyUsageLedger(),
    compacting: false,
    readSkillPaths: [],
    readSkillProgress: {},
    activeSkills: [],
    compactionSkillReminderPending: false,
    systemPromptBase: '',
    projectDigest: '',
    todos: [],
    subagents: [],
    subagentManager: null,
    toolsReloadPending: false,
    pipelineMeta: null,
    pendingReviewStage: '',
    pipelineAwaitingAdvance: false,
    pipelineRetryTimer: null,
    pipelineRetryGeneration: 0,
    pipelineControlBusy: false,
    generationExecutorActive: false,
    generationResumeAnnounced: false,
    employeeStageContext: null,
    employeeRulesInjectedKey: '',
    bundleTemplateContext: null,
    bundleTemplateRefKey: '',
    retryTimer: null,
    retryGeneration: 0,
    compactionToastAt: {},
    lastCompaction: null,
    skillContextEpoch: 0,
  };
}

/** A model reference is valid only when both parts are non-blank texts. */
export function validModel(v: unknown): SessionModel | null {
  const m = v as { siteId?: unknown; modelName?: unknown } | null;
  if (!m || typeof m.siteId !== 'string' || typeof m.modelName !== 'string') return null;
  if (!m.siteId.trim() || !m.modelName.trim()) return null;
  return { siteId: m.siteId, modelName: m.modelName };
}
