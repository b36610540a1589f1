// The agent conversation's pipeline state and the record of one tool call of
// a run, as the pipeline rules read them.
import type { PipelineStageId, PipelineStep } from './steps';

/** What the runner keeps of a narration work between stages. */
export interface NarrationState {
  sourceReady: boolean;
  assetsReady: boolean;
  promptBundleReady: boolean;
  sourceHash?: string;
  /** The employee's delivery ("image-video", "video-only", "image-only"), set by the runner. */
  promptDelivery?: string;
  /** ms since the epoch. */
  updatedAt: number;
}

/** The state of the comic image stages. */
export interface GenerationState {
  asset?: { skipped?: string[]; attempts?: Record<string, number> };
  page?: { skipped?: string[] };
  targetEpisodeIds?: string[];
}

/**
 * The pipeline mode: "off" (no pipeline), "edit" (the user edits freely after
 * hand-off) or an active mode named by the runner.
 */
export type PipelineMode = 'off' | 'edit' | (string & {});

export interface PipelineMeta {
  stage: PipelineStageId;
  /** The work's table; when absent the step library stands in for lookups. */
  steps?: PipelineStep[];
  mode: PipelineMode;
  assetSource?: string;
  generation?: GenerationState;
  narrationState?: NarrationState;
  failedStage?: PipelineStageId;
  [key: string]: unknown;
}

/** A pipeline state as stored in a work or held by a conversation, read loosely. */
export interface PipelineStateLike {
  mode?: string;
  stage?: string;
  failedStage?: string;
  error?: string;
  steps?: { id: string }[];
  assetSource?: string;
  narrationState?: unknown;
  [key: string]: unknown;
}

/** One tool call of an agent run, in call order. */
export interface RunToolResult {
  tool: string;
  ok: boolean;
  /** False when the tool's result asked not to advance the pipeline. */
  advance?: boolean;
  artifact?: string;
  episodeIds?: string[];
  detail?: string;
  recoverable?: boolean;
  recovery?: unknown;
}
