// The seam between the chat store (agent/loop) and the production-pipeline
// driver (agent/stageDriver). The chat store owns every session state and the
// send path; the driver owns what a running pipeline does with them. Both
// sides may add members here; neither reaches into the other's files.
import type { PipelineMeta, RunToolResult } from '@/pipeline/types';

export type { RunToolResult };

/** What a running pipeline keeps on a chat session (initial values in the chat store). */
export interface PipelineSessionFields {
  sessionId: string;
  line: 'agent' | 'workspace';
  projectId: string;
  busy: boolean;
  pipelineMeta: PipelineMeta | null;
  pendingReviewStage: string;
  pipelineAwaitingAdvance: boolean;
  pipelineRetryTimer: ReturnType<typeof setTimeout> | null;
  pipelineRetryGeneration: number;
  pipelineControlBusy: boolean;
  generationExecutorActive: boolean;
  generationResumeAnnounced: boolean;
  employeeStageContext: { stage: string; delivery: string } | null;
  employeeRulesInjectedKey: string;
  bundleTemplateContext: unknown;
  bundleTemplateRefKey: string;
  stageRetry: number;
  toolRecoveryRetry: number;
  narrationContinuationRetry: number;
  readSkillPaths: string[];
  readSkillProgress: Record<string, unknown>;
  todos: unknown[];
}

/** What the chat store lends the driver. */
export interface PipelineHost<S extends PipelineSessionFields = PipelineSessionFields> {
  activeSession(): S;
  session(id: string): S | undefined;
  /** The work open in the shell, or null. */
  openWork(): { id: string } | null;
  /** Sends a stage prompt through the normal send path, without a turn id; `shown` is the conversation's text. */
  sendStagePrompt(s: S, text: string, shown?: string): Promise<void>;
  /** Validates and replaces the agent's transcript (or the stored runtime without an agent). */
  replaceTranscript(s: S, messages: unknown[]): void;
  /** Builds the session's agent when it has none; null when it cannot be built. */
  ensureAgent(s: S): Promise<unknown | null>;
  checkpoint(sessionId: string, immediate: boolean): void;
  toast(text: string, kind: 'ok' | 'warn' | 'err' | 'info'): void;
  /** Cancels the plain-conversation retry timer (raises its generation). */
  cancelRetry(s: S): void;
  /** Back-off of automatic retries, in ms, for the n-th retry (1-based). */
  retryDelayMs(attempt: number): number;

  // Optional members: the driver works without them and does less.
  /** Appends an error or notice line (shown, never sent to the model), or a plain assistant message. */
  appendMessage?(s: S, kind: 'error' | 'notice' | 'assistant', text: string): void;
  /** Appends an assistant message holding one finished tool card. */
  appendToolCard?(s: S, card: PipelineToolCard): void;
  /** Makes the last `update_todos` card of the conversation show the session's current list. */
  refreshTodosCard?(s: S): void;
  /** The last `count` messages, oldest first, as kind and text. */
  recentMessages?(s: S, count: number): Array<{ kind: string; text: string }>;
  /** The session's execution mode ("auto", "plan" or "full"). */
  execMode?(s: S): string;
  /** Whether the session's text model takes images; undefined when unknown. */
  modelTakesImages?(s: S): boolean | undefined;
  /** Asks the user a question with options and answers the reply text. */
  askUser?(s: S, question: string, options: readonly string[]): Promise<string>;
}

/** One finished tool card the driver adds to the conversation (the seeded task list). */
export interface PipelineToolCard {
  name: string;
  args: Record<string, unknown>;
  result: string;
  todos?: unknown[];
}

/** What the driver gives the chat store: its operations and the hooks of the send/run path. */
export interface PipelineDriver<S extends PipelineSessionFields = PipelineSessionFields> {
  // Operations the views call through the chat store.
  startPipeline(record: PipelineMeta): void;
  startPreparedPipeline(record: PipelineMeta, workId?: string): boolean;
  continuePipeline(): Promise<void>;
  retryPipeline(): Promise<void>;
  skipPipelineStage(): Promise<void>;
  confirmPipelineStage(): Promise<void>;
  retrySkippedGeneration(): Promise<void>;
  announceGenerationResume(sessionId: string): void;
  attachablePipeline(): PipelineMeta | null;
  attachProjectPipeline(): boolean;
  getPipelineMode(): string;
  hasPendingPipelineRetry(): boolean;
  comicGenerationView(): unknown;

  // Hooks of the chat store's send and run path.
  /** True when a record exists and its mode is neither "off" nor "edit". */
  isActive(s: S): boolean;
  /** Before every send and start: a failed record returns to a runnable stage. */
  restoreFailedRecord(s: S): void;
  /** Line rules and, while no stage is active, the visual-employee block of a workspace message. */
  workspaceBlocks(s: S): { lineLabel: string; lineRules: string; visualEmployee: string | null };
  /** Seeds the todo list when a workspace message asks for production work. */
  seedTodosForMessage(s: S, text: string): void;
  /** Product images sent along with the turn of an e-commerce brief or script stage. */
  productImagesForTurn(s: S): Promise<Array<{ type: 'image'; data: string; mimeType: string }>>;
  /**
   * The same images with the decision whether the message goes at all: false
   * when the model takes no images and the user chose to switch models (the
   * driver has then added its assistant message). Optional on the seam so
   * that stand-in drivers need not provide it; the pipeline driver does.
   */
  productImagesDecision?(s: S): Promise<{ send: boolean; images: Array<{ type: 'image'; data: string; mimeType: string }> }>;
  /** A written artifact while the pipeline is active. */
  recordWriteArtifact(s: S, path: string): void;
  /** A run error; true when the pipeline's retry handling took it. */
  takeRunError(s: S, error: string): boolean;
  /** After an idle, clean run: advance, unblock, or continue narration; true when it advanced. */
  afterIdle(s: S, results: RunToolResult[]): Promise<boolean>;
  /**
   * The base system prompt with the running stage's constraint block; when
   * absent the chat store adds the block of the record's stage itself.
   */
  stagePromptBlock?(s: S, basePrompt: string): string;
}
