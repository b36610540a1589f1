// The notice before a manual image batch of a comic work whose one-click
// pipeline is generating images: the batch merges with it, because both
// skip items that already have an image.
import { isComicImageStage } from '@/pipeline/steps';
import type { PipelineStateLike } from '@/pipeline/types';
import { isObject } from '@/shell/values';

export const MERGE_RUNNING_TEXT = '流水线一键出图正在出图，手动出图会与它自动合流（已出的项会自动跳过、不重复扣费）';
export const MERGE_PAUSED_TEXT = '流水线一键出图暂停中，手动出图会被自动合流（续跑时已出的项会自动跳过、不重复扣费）';

/** What the merge notice needs of a conversation. */
export interface PipelineSessionLike {
  projectId: string;
  pipelineMeta: PipelineStateLike | null;
  generationExecutorActive: boolean;
}

// Read in place, not copied: the work is the store's reactive record.
function storedRecord(work: Record<string, unknown>): PipelineStateLike | null {
  const v = work.pipelineMeta;
  return isObject(v) ? (v as PipelineStateLike) : null;
}

/**
 * The notice for an image batch on `work`, or null. The pipeline record is
 * the one a conversation on the work holds (it is newer than the stored
 * copy), else the work's stored one; "running" while that conversation's
 * image executor runs.
 */
export function pipelineMergeNotice(
  work: { id: string } & Record<string, unknown>,
  sessions: Iterable<PipelineSessionLike>,
): string | null {
  const mine = [...sessions].filter((s) => s.projectId === work.id);
  const record = mine.find((s) => s.pipelineMeta && s.pipelineMeta.mode !== 'off')?.pipelineMeta ?? storedRecord(work);
  if (!record || record.mode === 'off' || record.mode === 'edit') return null;
  if (!isComicImageStage(record.stage)) return null;
  return mine.some((s) => s.generationExecutorActive) ? MERGE_RUNNING_TEXT : MERGE_PAUSED_TEXT;
}
