// The chat store's records: one state per conversation, the visible messages
// and the tool cards shown inside an assistant message.
import type { Agent } from '@mariozechner/pi-agent-core';
import type { ToolFailureBreaker } from '@/pipeline/breaker';
import type { RunToolResult } from '@/pipeline/types';
import type { PipelineSessionFields } from '../stageDriver/contract';
import type { SubagentManager, SubagentRecord } from '../subagents/manager';
import type { TodoItem } from '../subagents/todos';
import type { ExecMode } from '../gate/gate';
import type { NoProgressGuard, ToolFailureGuard } from './guards';
import type { AgentRuntimeState, UsageLedger } from '../sessions/runtimeState';

export type Line = 'agent' | 'workspace';

export interface SessionModel {
  siteId: string;
  modelName: string;
}

export interface Attachment {
  path: string;
  rel?: string;
  ext?: string;
  [key: string]: unknown;
}

export interface ToolCallCard {
  id: string;
  name: string;
  args: unknown;
  status: 'running' | 'done' | 'error';
  result?: string;
  progress?: string;
  recoveryStatus?: string;
  imageKey?: string;
  diff?: unknown;
  diffStat?: unknown;
  diffPath?: string;
  before?: string;
  editAction?: string;
  editRoot?: string;
  todos?: unknown[];
  rolledBack?: boolean;
}

export interface UserChatMessage {
  id: string;
  role: 'user';
  text: string;
  modelTurnId?: string;
  attachments?: Attachment[];
}

export interface AssistantChatMessage {
  id: string;
  role: 'assistant';
  text: string;
  thinking: string;
  toolCalls: ToolCallCard[];
  stopReason?: string;
}

export interface NoteChatMessage {
  id: string;
  role: 'error' | 'notice';
  text: string;
}

export type ChatMessage = UserChatMessage | AssistantChatMessage | NoteChatMessage;

export interface ActiveSkill {
  id: string;
  name: string;
}

export interface ChatSessionState extends PipelineSessionFields {
  cwdPath: string;
  execMode: ExecMode;
  goal: string;
  agent: Agent | null;
  runtime: AgentRuntimeState | null;
  unsub: (() => void) | null;
  activeModel: SessionModel | null;
  messages: ChatMessage[];
  streamingId: string;
  lastEventAt: number;
  queuedCount: number;
  lastAgentError: string;
  lastStopReason: string;
  userAborted: boolean;
  savedThisRun: boolean;
  runToolResults: RunToolResult[];
  toolCallNames: Record<string, string>;
  agentRunGeneration: number;
  toolFailureBreaker: ToolFailureBreaker;
  toolFailureGuard: ToolFailureGuard;
  toolNoProgressGuard: NoProgressGuard;
  toolFailureStopped: boolean;
  overflowCompactionTried: boolean;
  usage: UsageLedger;
  compacting: boolean;
  activeSkills: ActiveSkill[];
  compactionSkillReminderPending: boolean;
  systemPromptBase: string;
  projectDigest: string;
  todos: TodoItem[];
  subagents: SubagentRecord[];
  subagentManager: SubagentManager | null;
  toolsReloadPending: boolean;
  /** Plain-conversation retry timer and its generation (a fired timer compares it). */
  retryTimer: ReturnType<typeof setTimeout> | null;
  retryGeneration: number;
  /** Toasts of automatic compaction failures already shown (text → time). */
  compactionToastAt: Record<string, number>;
  lastCompaction: { before: number; after: number; at: number } | null;
  /** Raised by every clear of the skill-reading record; the skill tools read it. */
  skillContextEpoch: number;
}
